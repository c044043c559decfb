/*
 * Decides how long each orb state keeps animating and how a dictation's outcome looks, as pure
 * functions without shared state.
 */
#include "pearl/pearl_render_state.h"

namespace quillora {

std::optional<PearlRenderState> PearlRenderStates::fromRawValue(int raw) {
    // Checked before the cast, which would accept other integers too: 7 gives `cancelled`, 8 gives
    // nothing. A further state needs this bound raised.
    if (raw < 0 || raw > 7) return std::nullopt;
    return PearlRenderState(raw);
}

bool PearlRenderStates::needsFrames(PearlRenderState state, const PearlFrameInputs& inputs) {
    if (!inputs.visible || inputs.reduced) return false;
    switch (state) {
    case PearlRenderState::cancelled: return false;
    case PearlRenderState::transcribing: return true;
    case PearlRenderState::listening:
        // One reason is enough: with no idle motion, voice or level, the first second after entry
        // still animates.
        return inputs.idleMotion > 0 || inputs.active || inputs.level > 0.0001f || inputs.age < 1.0;
    default:
        // An end state animates briefly after it was entered, then rests.
        return inputs.age < 0.85;
    }
}

PearlRenderState DictationOutcomes::pearlState(DictationOutcome outcome) {
    switch (outcome) {
    case DictationOutcome::delivered: return PearlRenderState::sent;
    case DictationOutcome::needsCopy: return PearlRenderState::readyToCopy;
    case DictationOutcome::failed: return PearlRenderState::failure;
    // Leaves the switch for the fallback below; without a default label, compilers can warn about
    // an unhandled outcome.
    case DictationOutcome::nothingHeard: break;
    }
    return PearlRenderState::resting;
}

OutcomeColor DictationOutcomes::color(DictationOutcome outcome) {
    switch (outcome) {
    case DictationOutcome::delivered: return OutcomeColor::success;
    case DictationOutcome::needsCopy: return OutcomeColor::attention;
    case DictationOutcome::failed: return OutcomeColor::failure;
    case DictationOutcome::nothingHeard: break;
    }
    return OutcomeColor::primary;
}

PearlSettle DictationOutcomes::settle(std::optional<DictationOutcome> outcome) {
    // The empty braces take the initial values of `PearlSettle`, so the orb looks unchanged.
    if (!outcome) return {};
    switch (*outcome) {
    case DictationOutcome::delivered: return {0.75, 1.0, 0.85};
    case DictationOutcome::needsCopy: return {0.85, 1.0, 1.0};
    case DictationOutcome::failed: return {0.8, 0.25, 1.0};
    case DictationOutcome::nothingHeard: break;
    }
    return {0.85, 0.7, 0.9};
}

}  // namespace quillora
