#include "kit/history/wav_repair.h"

#include <QFile>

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

std::optional<std::vector<Field>> sizes(const QByteArray& header, std::uint64_t length) {
    if (header.size() < 12 || !header.startsWith("RIFF")) return std::nullopt;
    if (header.mid(8, 4) != "WAVE" || header.size() < 20) return std::nullopt;
    std::uint64_t frame = 1;
    qint64 offset = 12;
    while (true) {
        const QByteArray id = header.mid(offset, 4);
        const std::uint32_t size = read32(header, offset + 4);
        if (id == "fmt " && header.size() >= offset + 22) {
            const std::uint16_t align = read16(header, offset + 20);
            frame = align == 0 ? 1 : align;
        }
        if (id == "data") break;
        const qint64 next = offset + 8 + qint64(size) + (size % 2);
        if (header.size() < next + 8) return std::nullopt;
        offset = next;
    }
    const std::uint64_t dataStart = std::uint64_t(offset) + 8;
    if (length < dataStart) return std::nullopt;
    std::uint64_t dataSize = (length - dataStart) / frame * frame;
    dataSize = std::min<std::uint64_t>(dataSize, 4294967295ULL - dataStart);
    return std::vector<Field>{
        {4, static_cast<std::uint32_t>(dataStart + dataSize - 8)},
        {offset + 4, static_cast<std::uint32_t>(dataSize)},
    };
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
