#include "ml/audio_loading.h"

#include <algorithm>

namespace quillora::ml {

std::expected<std::size_t, std::string> AudioSamples::read(std::int64_t offset, std::span<float> out) {
    if (offset < 0 || offset >= size()) return 0;
    const auto count = std::min(out.size(), std::size_t(size() - offset));
    std::copy_n(m_samples.begin() + offset, count, out.begin());
    return count;
}

std::expected<std::unique_ptr<AudioStream>, std::string> AudioFileReader::open(const std::filesystem::path& file,
                                                                               int sampleRate) {
    auto samples = read(file, sampleRate);
    if (!samples) return std::unexpected(std::move(samples.error()));
    return std::make_unique<AudioSamples>(std::move(*samples));
}

std::expected<Array, std::string> loadAudio(AudioFileReader& reader, const std::filesystem::path& file,
                                            int sampleRate) {
    auto samples = reader.read(file, sampleRate);
    if (!samples) return std::unexpected(std::move(samples.error()));
    return Array::fromFloats(*samples, {static_cast<std::int64_t>(samples->size())});
}

}  // namespace quillora::ml
