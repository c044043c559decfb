#pragma once

#include "audio/speech_features.h"
#include "pearl/speech_motion.h"

#include <array>

namespace quillora {

struct AudioResponse;
struct PearlConfiguration;

// The orb's motion state: smooth numbers for the shaders from the stream of voice analyses.
struct AudioMotion {
    std::array<float, 4> phases{};
    float level = 0;
    std::array<float, 3> bands{};
    float impulse = 0;
    SpeechMotion speechMotion;
    bool useSpeech = false;
    double timeOffset = 0;

    bool operator==(const AudioMotion&) const = default;

    // The frame loop's one step per frame; takes the plain path when speech is disabled.
    void advanceSpeech(const SpeechFeatures& features, double elapsed, const PearlConfiguration& settings);
    // The plain path: first-order smoothing of the raw level, bands and onsets.
    void advance(const AudioFeatures& features, double elapsed, const PearlConfiguration& settings);
    // Slots 68-87 of the parameter block.
    [[nodiscard]] std::array<float, 20> uniforms(const AudioResponse& response) const;
};

}  // namespace quillora
