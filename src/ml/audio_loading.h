#pragma once

#include "ml/array.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quillora::ml {

// A file's samples read piece by piece, so that a long recording is never held whole.
class AudioStream {
public:
    virtual ~AudioStream() = default;
    // Samples in the file.
    [[nodiscard]] virtual std::int64_t size() const = 0;
    // Fills `out` from sample `offset` on; gives how many it filled, fewer only past the end. On
    // failure the user's sentence.
    [[nodiscard]] virtual std::expected<std::size_t, std::string> read(std::int64_t offset, std::span<float> out) = 0;
};

// Samples already in memory.
class AudioSamples final : public AudioStream {
public:
    explicit AudioSamples(std::vector<float> samples) : m_samples(std::move(samples)) {}
    [[nodiscard]] std::int64_t size() const override { return std::int64_t(m_samples.size()); }
    [[nodiscard]] std::expected<std::size_t, std::string> read(std::int64_t offset, std::span<float> out) override;

private:
    std::vector<float> m_samples;
};

// Decodes an audio file to mono float samples; the application supplies its own importer, so
// this library needs no media stack of its own.
class AudioFileReader {
public:
    virtual ~AudioFileReader() = default;
    // Samples at `sampleRate`, empty when the file holds no audio; on failure the user's sentence.
    [[nodiscard]] virtual std::expected<std::vector<float>, std::string> read(const std::filesystem::path& file,
                                                                              int sampleRate) = 0;
    // The same samples to read in pieces; this one reads the file whole first.
    [[nodiscard]] virtual std::expected<std::unique_ptr<AudioStream>, std::string> open(
        const std::filesystem::path& file, int sampleRate);
};

// The file's samples as a f32 [n] array at `sampleRate`.
[[nodiscard]] std::expected<Array, std::string> loadAudio(AudioFileReader& reader, const std::filesystem::path& file,
                                                          int sampleRate);

}  // namespace quillora::ml
