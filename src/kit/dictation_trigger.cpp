/*
 * Names the trigger modes for storage and display, and runs the state machine behind the shortcut.
 * A press moves it from idle to held and asks for a start; the release then either finishes the
 * recording or latches it, so that it goes on with the key up until the next press. Each start
 * notes the mode in force, and the release is judged by that one.
 */
#include "kit/dictation_trigger.h"

namespace quillora {

namespace DictationTriggerModes {

QString rawValue(DictationTriggerMode mode) {
    switch (mode) {
        case DictationTriggerMode::hold:
            return QStringLiteral("hold");
        case DictationTriggerMode::toggle:
            return QStringLiteral("toggle");
        case DictationTriggerMode::both:
            return QStringLiteral("both");
    }
    return QStringLiteral("hold");
}

// Compares with the output of rawValue(), so the names are spelled in one place. The match is
// exact: "Hold" gives no mode.
std::optional<DictationTriggerMode> fromRawValue(const QString& raw) {
    for (auto mode : {DictationTriggerMode::hold, DictationTriggerMode::toggle, DictationTriggerMode::both}) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

QString instruction(DictationTriggerMode mode, const QString& shortcutName) {
    switch (mode) {
        case DictationTriggerMode::hold:
            return QStringLiteral("Hold ") + shortcutName + QStringLiteral(" to dictate");
        case DictationTriggerMode::toggle:
            return QStringLiteral("Press ") + shortcutName + QStringLiteral(" to dictate");
        case DictationTriggerMode::both:
            return QStringLiteral("Hold or tap ") + shortcutName + QStringLiteral(" to dictate");
    }
    return {};
}

}  // namespace DictationTriggerModes

std::optional<DictationTriggerAction> DictationTrigger::handle(DictationTriggerInput input, bool recording,
                                                               double now) {
    using Input = DictationTriggerInput;
    using Action = DictationTriggerAction;
    // A latched recording can end without this trigger; dropping the latch lets the next press
    // start afresh.
    if (!recording && m_phase == Phase::latched) m_phase = Phase::idle;
    switch (input) {
        case Input::released:
            if (m_phase != Phase::held) return std::nullopt;
            // With both, a release after 0.1 s latches and one after 0.5 s finishes; hold finishes
            // after any time.
            if (startedMode == DictationTriggerMode::hold ||
                (startedMode == DictationTriggerMode::both && now - m_heldSince >= tapLimit)) {
                m_phase = Phase::idle;
                return Action::finish;
            }
            m_phase = recording ? Phase::latched : Phase::idle;
            return std::nullopt;
        case Input::combined:
            if (m_phase != Phase::held) return std::nullopt;
            m_phase = Phase::idle;
            return Action::cancel;
        case Input::pressed:
        case Input::heldAlone:
        case Input::tapped:
            break;
    }
    // Ends a recording even when the phase is idle. Going idle also makes the release of this same
    // press do nothing.
    if (recording && !(startedMode == DictationTriggerMode::hold && m_phase != Phase::idle)) {
        m_phase = Phase::idle;
        return Action::finish;
    }
    switch (input) {
        case Input::pressed:
            m_phase = Phase::held;
            m_heldSince = now;
            startedMode = mode;
            return Action::start;
        case Input::heldAlone:
            m_phase = Phase::held;
            // Backdating counts 0.2 s as already held: with both, a release 0.15 s from now
            // measures 0.35 s and finishes.
            m_heldSince = now - loneModifierBackdate;
            startedMode = mode;
            return Action::start;
        default:
            startedMode = mode;
            if (mode == DictationTriggerMode::hold) return std::nullopt;
            m_phase = Phase::latched;
            return Action::start;
    }
}

}  // namespace quillora
