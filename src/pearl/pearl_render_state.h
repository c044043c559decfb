#pragma once

#include <optional>

namespace quillora {

// What the orb renders; the raw value reaches the shaders.
enum class PearlRenderState {
    resting = 0,
    listening = 1,
    transcribing = 2,
    inserting = 3,
    sent = 4,
    readyToCopy = 5,
    failure = 6,
    cancelled = 7,
};

// What the frame loop knows at one instant.
struct PearlFrameInputs {
    double age = 0;
    bool visible = false;
    bool reduced = false;
    double idleMotion = 0.02;
    bool active = false;
    float level = 0;
};

namespace PearlRenderStates {
[[nodiscard]] constexpr int rawValue(PearlRenderState state) { return int(state); }
// 0 to 7; no state for any other integer.
[[nodiscard]] std::optional<PearlRenderState> fromRawValue(int raw);
// Whether the orb still has motion to show.
[[nodiscard]] bool needsFrames(PearlRenderState state, const PearlFrameInputs& inputs);
}  // namespace PearlRenderStates

// How one dictation ended, as far as the orb is concerned.
enum class DictationOutcome { delivered, needsCopy, failed, nothingHeard };

// The look the capsule gives the orb while a result is shown.
struct PearlSettle {
    double scale = 1;
    double saturation = 1;
    double opacity = 1;
    bool operator==(const PearlSettle&) const = default;
};

// Which colour an outcome takes; three are design tokens, one the primary foreground.
enum class OutcomeColor { success, attention, failure, primary };

namespace DictationOutcomes {
[[nodiscard]] PearlRenderState pearlState(DictationOutcome outcome);
[[nodiscard]] OutcomeColor color(DictationOutcome outcome);
// With no outcome, 1, 1 and 1.
[[nodiscard]] PearlSettle settle(std::optional<DictationOutcome> outcome);
}  // namespace DictationOutcomes

}  // namespace quillora
