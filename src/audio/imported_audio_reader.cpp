#include "audio/imported_audio_reader.h"

#include "audio/audio_import.h"
#include "foundation/diagnostics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace quillora {
namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

std::string unreadable(const QString& reason) {
    return AudioImportError::unreadable(reason).errorDescription().toStdString();
}

// The file opened as it is, when it is already one channel at `sampleRate`.
std::optional<std::pair<Sndfile, sf_count_t>> openDirect(const std::filesystem::path& file, int sampleRate) {
    SF_INFO info{};
    Sndfile opened(sf_open(file.c_str(), SFM_READ, &info));
    if (!opened || info.channels != 1 || info.samplerate != sampleRate || info.frames < 0 || !info.seekable)
        return std::nullopt;
    return std::pair{std::move(opened), info.frames};
}

// A recording read from its file, a piece at a time.
class FileStream final : public ml::AudioStream {
public:
    FileStream(Sndfile file, sf_count_t frames) : m_file(std::move(file)), m_frames(frames) {}

    [[nodiscard]] std::int64_t size() const override { return m_frames; }

    [[nodiscard]] std::expected<std::size_t, std::string> read(std::int64_t offset, std::span<float> out) override {
        if (offset < 0 || offset >= m_frames || out.empty()) return 0;
        if (sf_seek(m_file.get(), offset, SEEK_SET) < 0) return std::unexpected(failure());
        const auto wanted = std::min<sf_count_t>(sf_count_t(out.size()), m_frames - offset);
        // A file shorter than its header says gives what it holds.
        const sf_count_t read = sf_readf_float(m_file.get(), out.data(), wanted);
        if (read < 0) return std::unexpected(failure());
        return std::size_t(read);
    }

private:
    std::string failure() const { return unreadable(QString::fromUtf8(sf_strerror(m_file.get()))); }

    Sndfile m_file;
    sf_count_t m_frames;
};

std::expected<std::vector<float>, std::string> decoded(const std::filesystem::path& file) {
    auto samples = AudioImport::decodeNow(QByteArray(file.c_str()));
    if (samples) return std::move(*samples);
    // A file with no audio track is no audio, not a failure: the caller decides what that means.
    if (samples.error().kind() == AudioImportError::Kind::noAudio) return std::vector<float>{};
    return std::unexpected(samples.error().errorDescription().toStdString());
}

std::optional<std::string> unsupported(int sampleRate) {
    if (sampleRate == AudioImport::sampleRate) return std::nullopt;
    return unreadable(QStringLiteral("Unsupported sample rate %1 Hz.").arg(sampleRate));
}

}  // namespace

std::expected<std::vector<float>, std::string> ImportedAudioReader::read(const std::filesystem::path& file,
                                                                         int sampleRate) {
    if (auto refused = unsupported(sampleRate)) return std::unexpected(std::move(*refused));
    auto direct = openDirect(file, sampleRate);
    if (!direct) return decoded(file);
    FileStream stream(std::move(direct->first), direct->second);
    std::vector<float> samples(static_cast<std::size_t>(stream.size()));
    auto read = stream.read(0, samples);
    if (!read) return std::unexpected(std::move(read.error()));
    samples.resize(*read);
    return samples;
}

std::expected<std::unique_ptr<ml::AudioStream>, std::string> ImportedAudioReader::open(
    const std::filesystem::path& file, int sampleRate) {
    if (auto refused = unsupported(sampleRate)) return std::unexpected(std::move(*refused));
    if (auto direct = openDirect(file, sampleRate))
        return std::make_unique<FileStream>(std::move(direct->first), direct->second);
    auto samples = decoded(file);
    if (!samples) return std::unexpected(std::move(samples.error()));
    return std::make_unique<ml::AudioSamples>(std::move(*samples));
}

int ImportedAudioReader::removeLeftovers(const QString& folder) {
    const QString prefix = QStringLiteral("Quillora-");
    int removed = 0;
    const QDir root(folder);
    for (const QString& name :
         root.entryList({prefix + QStringLiteral("??????")}, QDir::Dirs | QDir::Hidden | QDir::CaseSensitive)) {
        const QByteArray path = QFile::encodeName(root.filePath(name));
        // Only this user's own folders, never through a link.
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) continue;
        const QDir leftover(root.filePath(name));
        const QStringList entries =
            leftover.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        if (entries.size() > 1 || (entries.size() == 1 && entries.front() != QStringLiteral("audio.wav"))) continue;
        const QByteArray copy = QFile::encodeName(leftover.filePath(QStringLiteral("audio.wav")));
        if (!entries.isEmpty() && (::lstat(copy.constData(), &info) != 0 || !S_ISREG(info.st_mode))) continue;
        if (!entries.isEmpty() && ::unlink(copy.constData()) != 0) continue;
        if (::rmdir(path.constData()) != 0) continue;
        qCInfo(Diagnostics::audio()).noquote() << "Removed a copy of a recording left in the temporary folder:"
                                               << Diagnostics::redacted(QString::fromLocal8Bit(path));
        ++removed;
    }
    return removed;
}

}  // namespace quillora
