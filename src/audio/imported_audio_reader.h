#pragma once

#include "ml/audio_loading.h"

#include <QString>

namespace quillora {

// Gives the speech model any file the audio import accepts: a file already at the model's rate in
// one channel (every recording the application stores) straight from the file, piece by piece
// when asked; any other through the import's own decoding (every track mixed to one channel at
// 16 kHz) in memory. Nothing goes through the temporary folder.
class ImportedAudioReader final : public ml::AudioFileReader {
public:
    [[nodiscard]] std::expected<std::vector<float>, std::string> read(const std::filesystem::path& file,
                                                                      int sampleRate) override;
    [[nodiscard]] std::expected<std::unique_ptr<ml::AudioStream>, std::string> open(const std::filesystem::path& file,
                                                                                    int sampleRate) override;

    // Removes the converted copies that earlier versions left in `folder` (the temporary folder)
    // when they were stopped while reading: folders named "Quillora-" and six characters that hold
    // nothing but "audio.wav". Gives how many it removed.
    static int removeLeftovers(const QString& folder);
};

}  // namespace quillora
