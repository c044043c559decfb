/*
 * Declares the trigger modes with their texts and the state machine that handles the shortcut. The
 * caller owns the recording: it tells handle() on each call whether one is running, and carries
 * out the action that comes back, if there is one.
 */
#pragma once

#include <QString>
#include <optional>

namespace quillora {

enum class DictationTriggerMode { hold, toggle, both };

namespace DictationTriggerModes {
[[nodiscard]] QString rawValue(DictationTriggerMode mode);
[[nodiscard]] std::optional<DictationTriggerMode> fromRawValue(const QString& raw);
[[nodiscard]] QString instruction(DictationTriggerMode mode, const QString& shortcutName);
}  // namespace DictationTriggerModes

enum class DictationTriggerInput { pressed, released, heldAlone, tapped, combined };
enum class DictationTriggerAction { start, finish, cancel };

// Turns shortcut inputs into start, finish or cancel by the mode. Times are seconds of a monotonic
// clock.
class DictationTrigger {
public:
    static constexpr double tapLimit = 0.3;
    static constexpr double loneModifierBackdate = 0.2;

    explicit DictationTrigger(DictationTriggerMode mode = DictationTriggerMode::hold)
        : mode(mode), startedMode(mode) {}

    std::optional<DictationTriggerAction> handle(DictationTriggerInput input, bool recording, double now);
    [[nodiscard]] bool latched() const { return m_phase == Phase::latched; }
    // Gives no action, so a running recording is not told to end.
    void reset() { m_phase = Phase::idle; }

    // May change during a recording; it takes effect when handle() next copies it to startedMode.
    DictationTriggerMode mode;
    DictationTriggerMode startedMode;

private:
    enum class Phase { idle, held, latched };
    Phase m_phase = Phase::idle;
    // Read only while the phase is held.
    double m_heldSince = 0;
};

}  // namespace quillora
