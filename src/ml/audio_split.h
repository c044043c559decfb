#pragma once

#include "ml/array.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quillora::ml {

// How long audio is cut into chunks the model takes one at a time.
struct AudioSplitSettings {
    double chunkSeconds = 1200.0;
    double minimumChunkSeconds = 1.0;
    double searchExpansionSeconds = 5.0;
    double minimumWindowSeconds = 0.1;
};

struct AudioChunk {
    Array samples;            // f32 [n]
    std::int64_t offset = 0;  // first sample's index in the whole audio
};

// Chunks that tile the audio in order, each cut near a multiple of the chunk length at the
// quietest window found within the search expansion. Audio no longer than one chunk is returned
// whole, however short (empty audio gives no chunk); a later chunk shorter than the minimum is
// zero-padded to it.
[[nodiscard]] std::vector<AudioChunk> splitAudio(std::span<const float> samples, int sampleRate,
                                                 const AudioSplitSettings& settings = {});

}  // namespace quillora::ml
