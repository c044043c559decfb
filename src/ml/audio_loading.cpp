#include "ml/audio_loading.h"

namespace quillora::ml {

std::expected<Array, std::string> loadAudio(AudioFileReader& reader, const std::filesystem::path& file,
                                            int sampleRate) {
    auto samples = reader.read(file, sampleRate);
    if (!samples) return std::unexpected(std::move(samples.error()));
    return Array::fromFloats(*samples, {static_cast<std::int64_t>(samples->size())});
}

}  // namespace quillora::ml
