#pragma once

#include "ml/array.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillora::ml {

// Decodes an audio file to mono float samples; the application supplies its own importer, so
// this library needs no media stack of its own.
class AudioFileReader {
public:
    virtual ~AudioFileReader() = default;
    // Samples at `sampleRate`, empty when the file holds no audio; on failure the user's sentence.
    [[nodiscard]] virtual std::expected<std::vector<float>, std::string> read(const std::filesystem::path& file,
                                                                              int sampleRate) = 0;
};

// The file's samples as a f32 [n] array at `sampleRate`.
[[nodiscard]] std::expected<Array, std::string> loadAudio(AudioFileReader& reader, const std::filesystem::path& file,
                                                          int sampleRate);

}  // namespace quillora::ml
