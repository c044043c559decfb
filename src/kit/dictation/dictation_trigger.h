#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace quillora {

enum class DictationTriggerMode { hold, toggle, both };

[[nodiscard]] QString rawValue(DictationTriggerMode mode);
[[nodiscard]] std::optional<DictationTriggerMode> dictationTriggerModeFromRaw(const QString& raw);

// The user-facing texts that depend on the mode. `shortcutName` is the shortcut's display name.
namespace DictationTriggerTexts {
[[nodiscard]] QString title(DictationTriggerMode mode);
[[nodiscard]] QString detail(DictationTriggerMode mode);
[[nodiscard]] QString tooShort(DictationTriggerMode mode);
[[nodiscard]] QString instruction(DictationTriggerMode mode, const QString& shortcutName);
[[nodiscard]] QString listening(DictationTriggerMode mode, bool practice);
[[nodiscard]] QString explanation(DictationTriggerMode mode, bool paste);
}  // namespace DictationTriggerTexts

enum class DictationTriggerInput { pressed, released, heldAlone, tapped, combined };

enum class DictationTriggerAction { start, finish, cancel };

// Turns the inputs of the global dictation shortcut into start, finish or cancel decisions.
class DictationTrigger {
public:
    // Time points come from a clock that keeps counting while the machine is suspended
    // (CLOCK_BOOTTIME), so a hold that spans a suspend is measured as the user lived it. Integer
    // nanoseconds keep the tap limit exact.
    struct Clock {
        using duration = std::chrono::nanoseconds;
        using rep = duration::rep;
        using period = duration::period;
        using time_point = std::chrono::time_point<Clock>;
        static constexpr bool is_steady = true;
        [[nodiscard]] static time_point now();
    };
    using TimePoint = Clock::time_point;

    // In `both` mode a shorter hold latches; this long or longer finishes on release.
    static constexpr std::chrono::milliseconds tapLimit{300};
    // The listener's lone-modifier hold time: `heldAlone` arrives this long after the key went down.
    static constexpr std::chrono::milliseconds loneHoldTime{200};

    explicit DictationTrigger(DictationTriggerMode mode) : m_mode(mode), m_startedMode(mode) {}

    // `recording` is whether a dictation is capturing; `now` is read just before the call.
    std::optional<DictationTriggerAction> handle(DictationTriggerInput input, bool recording, TimePoint now);

    [[nodiscard]] DictationTriggerMode mode() const { return m_mode; }
    // Copied into the trigger while no dictation captures, so a change never affects a running one.
    void setMode(DictationTriggerMode mode) { m_mode = mode; }
    [[nodiscard]] DictationTriggerMode startedMode() const { return m_startedMode; }
    [[nodiscard]] bool latched() const { return m_phase == Phase::latched; }
    [[nodiscard]] bool held() const { return m_phase == Phase::held; }
    void reset() { m_phase = Phase::idle; }

private:
    enum class Phase { idle, held, latched };

    std::optional<DictationTriggerAction> start(Phase phase, TimePoint heldSince = {});

    DictationTriggerMode m_mode;
    DictationTriggerMode m_startedMode;
    Phase m_phase = Phase::idle;
    TimePoint m_heldSince{};
};

}  // namespace quillora
