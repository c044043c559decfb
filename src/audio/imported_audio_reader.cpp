#include "audio/imported_audio_reader.h"

#include "audio/audio_import.h"

#include <QFile>
#include <QTemporaryDir>

#include <sndfile.h>

#include <algorithm>
#include <memory>

namespace quillora {
namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

std::expected<std::vector<float>, std::string> readRecording(const QString& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info));
    if (!file)
        return std::unexpected(
            AudioImportError::unreadable(QString::fromUtf8(sf_strerror(nullptr))).description().toStdString());
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    const sf_count_t read = sf_readf_float(file.get(), samples.data(), info.frames);
    samples.resize(static_cast<std::size_t>(std::max<sf_count_t>(read, 0)));
    return samples;
}

}  // namespace

std::expected<std::vector<float>, std::string> ImportedAudioReader::read(const std::filesystem::path& file,
                                                                         int sampleRate) {
    if (sampleRate != AudioImport::sampleRate)
        return std::unexpected(
            AudioImportError::unreadable(QStringLiteral("Unsupported sample rate %1 Hz.").arg(sampleRate))
                .description()
                .toStdString());
    QTemporaryDir folder;
    if (!folder.isValid())
        return std::unexpected(AudioImportError::unreadable(folder.errorString()).description().toStdString());
    const QString converted = folder.filePath(QStringLiteral("audio.wav"));
    const auto outcome = AudioImport::convertNow(QString::fromStdString(file.string()), converted);
    if (!outcome) {
        // A file with no audio track is no audio, not a failure: the caller decides what that means.
        if (outcome.error().kind() == AudioImportError::Kind::noAudio) return std::vector<float>{};
        return std::unexpected(outcome.error().description().toStdString());
    }
    return readRecording(converted);
}

}  // namespace quillora
