#include "kit/history/wav_repair.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora::WAVRepair {

namespace {

constexpr qint64 headerLimit = 16384;

std::uint32_t read32(const QByteArray& bytes, qint64 at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t read16(const QByteArray& bytes, qint64 at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

namespace {

// Where the samples start, the frame size and the bytes per second, as the header gives them.
struct Layout {
    qint64 dataChunk = 0;
    std::uint64_t frame = 1;
    std::uint32_t byteRate = 0;
};

std::optional<Layout> layoutOf(const QByteArray& header) {
    if (header.size() < 12 || !header.startsWith("RIFF")) return std::nullopt;
    if (header.mid(8, 4) != "WAVE" || header.size() < 20) return std::nullopt;
    Layout layout;
    qint64 offset = 12;
    while (true) {
        const QByteArray id = header.mid(offset, 4);
        const std::uint32_t size = read32(header, offset + 4);
        if (id == "fmt " && header.size() >= offset + 22) {
            const std::uint16_t align = read16(header, offset + 20);
            layout.frame = align == 0 ? 1 : align;
            layout.byteRate = read32(header, offset + 16);
        }
        if (id == "data") break;
        const qint64 next = offset + 8 + qint64(size) + (size % 2);
        if (header.size() < next + 8) return std::nullopt;
        offset = next;
    }
    layout.dataChunk = offset;
    return layout;
}

// The whole frames between the data's start and the file's end, within what the size field holds.
std::optional<std::uint64_t> dataSize(const Layout& layout, std::uint64_t length) {
    const std::uint64_t dataStart = std::uint64_t(layout.dataChunk) + 8;
    if (length < dataStart) return std::nullopt;
    const std::uint64_t size = (length - dataStart) / layout.frame * layout.frame;
    return std::min<std::uint64_t>(size, 4294967295ULL - dataStart);
}

}  // namespace

std::optional<std::vector<Field>> sizes(const QByteArray& header, std::uint64_t length) {
    const auto layout = layoutOf(header);
    if (!layout) return std::nullopt;
    const auto size = dataSize(*layout, length);
    if (!size) return std::nullopt;
    const std::uint64_t dataStart = std::uint64_t(layout->dataChunk) + 8;
    return std::vector<Field>{
        {4, static_cast<std::uint32_t>(dataStart + *size - 8)},
        {layout->dataChunk + 4, static_cast<std::uint32_t>(*size)},
    };
}

std::optional<double> seconds(const QByteArray& header, std::uint64_t length) {
    const auto layout = layoutOf(header);
    if (!layout || layout->byteRate == 0) return std::nullopt;
    const auto size = dataSize(*layout, length);
    if (!size) return std::nullopt;
    return double(*size) / layout->byteRate;
}

std::optional<double> seconds(const QString& path) {
    QFile file(path);
    // Never through a link, as the repair.
    if (QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray header = file.read(headerLimit);
    return seconds(header, std::uint64_t(file.size()));
}

bool repair(const QString& path) {
    // Never through a link: the write would land on whatever file it points to.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return false;
    }
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return false;
    }
    const qint64 length = file.size();
    if (length < 0 || !file.seek(0)) return false;
    const QByteArray header = file.read(headerLimit);
    if (header.isEmpty()) return false;
    const auto fields = sizes(header, std::uint64_t(length));
    if (!fields) return false;
    bool wrote = false;
    for (const auto& field : *fields) {
        if (field.offset + 4 <= header.size() && read32(header, field.offset) == field.value) continue;
        const char bytes[4] = {char(field.value & 0xff), char(field.value >> 8 & 0xff), char(field.value >> 16 & 0xff),
                               char(field.value >> 24 & 0xff)};
        if (!file.seek(field.offset) || file.write(bytes, 4) != 4) return wrote;
        wrote = true;
    }
    return wrote;
}

}  // namespace quillora::WAVRepair
