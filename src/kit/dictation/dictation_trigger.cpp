#include "kit/dictation/dictation_trigger.h"

#include <time.h>

#include <array>
#include <utility>

namespace quillora {

namespace {

constexpr std::array<std::pair<DictationTriggerMode, const char*>, 3> rawModes{{
    {DictationTriggerMode::hold, "hold"},
    {DictationTriggerMode::toggle, "toggle"},
    {DictationTriggerMode::both, "both"},
}};

QString pick(DictationTriggerMode mode, const char* hold, const char* toggle, const char* both) {
    switch (mode) {
    case DictationTriggerMode::hold: return QString::fromUtf8(hold);
    case DictationTriggerMode::toggle: return QString::fromUtf8(toggle);
    case DictationTriggerMode::both: return QString::fromUtf8(both);
    }
    return {};
}

}  // namespace

QString rawValue(DictationTriggerMode mode) {
    for (const auto& [value, raw] : rawModes) {
        if (value == mode) return QString::fromLatin1(raw);
    }
    return {};
}

std::optional<DictationTriggerMode> dictationTriggerModeFromRaw(const QString& raw) {
    for (const auto& [value, text] : rawModes) {
        if (raw == QLatin1String(text)) return value;
    }
    return std::nullopt;
}

namespace DictationTriggerTexts {

QString title(DictationTriggerMode mode) { return pick(mode, "Hold", "Press to Start", "Hold or Tap"); }

QString detail(DictationTriggerMode mode) {
    return pick(mode, "Dictates while you hold the shortcut.", "One press starts, the next finishes. Esc cancels.",
                "Hold to dictate until you release, or tap to keep dictating until you press again.");
}

QString tooShort(DictationTriggerMode mode) {
    return pick(mode, "Hold the shortcut a little longer to dictate.",
                "Speak a little longer before pressing the shortcut again.",
                "Hold the shortcut a little longer, or tap it to keep listening.");
}

QString instruction(DictationTriggerMode mode, const QString& shortcutName) {
    return pick(mode, "Hold ", "Press ", "Hold or tap ") + shortcutName + QStringLiteral(" to dictate");
}

QString listening(DictationTriggerMode mode, bool practice) {
    const QString opening =
        pick(mode, "Listening\u2026 release the shortcut ", "Listening\u2026 press the shortcut again ",
             "Listening\u2026 release the shortcut, or press it again if you tapped it, ");
    return opening + (practice ? QStringLiteral("to see your words") : QStringLiteral("when finished")) + u'.';
}

QString explanation(DictationTriggerMode mode, bool paste) {
    const QString word = paste ? QStringLiteral("paste") : QStringLiteral("copy");
    switch (mode) {
    case DictationTriggerMode::hold: return QStringLiteral("Hold to dictate, release to ") + word + u'.';
    case DictationTriggerMode::toggle:
        return QStringLiteral("Press to start, press again to ") + word + QStringLiteral(". Esc cancels.");
    case DictationTriggerMode::both:
        return QStringLiteral("Hold to dictate and release to ") + word +
               QStringLiteral(", or tap to start and press again to ") + word + u'.';
    }
    return {};
}

}  // namespace DictationTriggerTexts

DictationTrigger::TimePoint DictationTrigger::Clock::now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return TimePoint(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

std::optional<DictationTriggerAction> DictationTrigger::start(Phase phase, TimePoint heldSince) {
    m_phase = phase;
    m_heldSince = heldSince;
    m_startedMode = m_mode;
    return DictationTriggerAction::start;
}

std::optional<DictationTriggerAction> DictationTrigger::handle(DictationTriggerInput input, bool recording,
                                                               TimePoint now) {
    using enum DictationTriggerInput;
    using Mode = DictationTriggerMode;

    // A latched dictation that no longer captures has ended by other means.
    if (!recording && m_phase == Phase::latched) m_phase = Phase::idle;

    switch (input) {
    case released: {
        if (m_phase != Phase::held) return std::nullopt;
        const bool longHold = now - m_heldSince >= tapLimit;
        if (m_startedMode == Mode::hold || (m_startedMode == Mode::both && longHold)) {
            m_phase = Phase::idle;
            return DictationTriggerAction::finish;
        }
        m_phase = recording ? Phase::latched : Phase::idle;
        return std::nullopt;
    }
    case combined:
        if (m_phase != Phase::held) return std::nullopt;
        m_phase = Phase::idle;
        return DictationTriggerAction::cancel;
    case pressed:
    case heldAlone:
    case tapped:
        // A hold-mode dictation whose key is still down only ends on release.
        if (recording && !(m_startedMode == Mode::hold && m_phase != Phase::idle)) {
            m_phase = Phase::idle;
            return DictationTriggerAction::finish;
        }
        if (input == pressed) return start(Phase::held, now);
        if (input == heldAlone) return start(Phase::held, now - loneHoldTime);
        if (m_mode == Mode::hold) {
            m_startedMode = m_mode;
            return std::nullopt;
        }
        return start(Phase::latched);
    }
    return std::nullopt;
}

}  // namespace quillora
