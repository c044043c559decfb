#pragma once

#include "ml/audio_loading.h"

namespace quillora {

// Gives the speech model any file the audio import accepts, through the import's own decoding
// (every track mixed to one channel at 16 kHz).
class ImportedAudioReader final : public ml::AudioFileReader {
public:
    [[nodiscard]] std::expected<std::vector<float>, std::string> read(const std::filesystem::path& file,
                                                                      int sampleRate) override;
};

}  // namespace quillora
