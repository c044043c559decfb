#include "ml/safetensors.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

namespace quillora::ml {
namespace {

constexpr std::uint64_t kMaxHeader = 100'000'000;

// A read-only mapping that unmaps when the last array of the file is gone.
class Mapping {
public:
    Mapping(void* data, std::size_t size) : m_data(data), m_size(size) {}
    ~Mapping() {
        if (m_data != nullptr) munmap(m_data, m_size);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    [[nodiscard]] const unsigned char* bytes() const { return static_cast<const unsigned char*>(m_data); }

private:
    void* m_data;
    std::size_t m_size;
};

TensorError damaged(const std::filesystem::path& path, const std::string& why) {
    return {TensorError::Code::damagedFile, path.filename().string() + ": " + why};
}

struct Span {
    std::uint64_t begin;
    std::uint64_t end;
    std::string name;
};

std::optional<std::uint64_t> checkedProduct(const std::vector<std::uint64_t>& extents, std::uint64_t width) {
    std::uint64_t total = width;
    for (auto extent : extents) {
        if (extent != 0 && total > std::numeric_limits<std::uint64_t>::max() / extent) return std::nullopt;
        total *= extent;
    }
    return total;
}

}  // namespace

std::expected<SafetensorsFile, TensorError> loadSafetensors(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(TensorError{TensorError::Code::unreadableFile, path.string()});
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(TensorError{TensorError::Code::unreadableFile, path.string()});
    }
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    if (fileSize < 8) {
        ::close(fd);
        return std::unexpected(damaged(path, "shorter than its header length"));
    }
    void* data = mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) return std::unexpected(TensorError{TensorError::Code::unreadableFile, path.string()});
    auto mapping = std::make_shared<Mapping>(data, fileSize);
    const unsigned char* bytes = mapping->bytes();

    std::uint64_t headerLength = 0;
    for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | bytes[i];
    if (headerLength > kMaxHeader) return std::unexpected(damaged(path, "header length too large"));
    if (headerLength > fileSize - 8) return std::unexpected(damaged(path, "truncated header"));
    if (headerLength == 0 || bytes[8] != '{') return std::unexpected(damaged(path, "header is not a JSON object"));
    const std::uint64_t dataStart = 8 + headerLength;
    const std::uint64_t dataSize = fileSize - dataStart;

    // Duplicate names would silently hide a tensor: catch them while parsing.
    std::set<std::string> seenNames;
    bool duplicate = false;
    const auto* text = reinterpret_cast<const char*>(bytes + 8);
    const auto header = nlohmann::json::parse(
        text, text + headerLength,
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string() &&
                !seenNames.insert(parsed.get<std::string>()).second)
                duplicate = true;
            return true;
        },
        false);
    if (header.is_discarded() || !header.is_object()) return std::unexpected(damaged(path, "header is not valid JSON"));
    if (duplicate) return std::unexpected(damaged(path, "a tensor name appears twice"));

    SafetensorsFile file;
    std::vector<Span> spans;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__") {
            if (!entry.is_object()) return std::unexpected(damaged(path, "metadata is not an object"));
            for (const auto& [key, value] : entry.items()) {
                if (!value.is_string())
                    return std::unexpected(damaged(path, "metadata value of " + key + " is not a string"));
                file.metadata.emplace(key, value.get<std::string>());
            }
            continue;
        }
        if (!entry.is_object() || !entry.contains("dtype") || !entry.contains("shape") ||
            !entry.contains("data_offsets"))
            return std::unexpected(damaged(path, "tensor " + name + " lacks dtype, shape or data_offsets"));
        const auto& dtypeField = entry["dtype"];
        if (!dtypeField.is_string()) return std::unexpected(damaged(path, "tensor " + name + " has no dtype name"));
        const auto type = dtypeFromName(dtypeField.get<std::string>());
        if (!type)
            return std::unexpected(
                TensorError{TensorError::Code::unsupportedDtype, name + " is " + dtypeField.get<std::string>()});
        const auto& shapeField = entry["shape"];
        if (!shapeField.is_array()) return std::unexpected(damaged(path, "tensor " + name + " has no shape list"));
        std::vector<std::uint64_t> extents;
        for (const auto& extent : shapeField) {
            if (!extent.is_number_unsigned() && !(extent.is_number_integer() && extent.get<std::int64_t>() >= 0))
                return std::unexpected(damaged(path, "tensor " + name + " has a negative or non-integer extent"));
            const auto value = extent.get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(damaged(path, "tensor " + name + " has an extent out of range"));
            extents.push_back(value);
        }
        const auto& offsets = entry["data_offsets"];
        if (!offsets.is_array() || offsets.size() != 2 || !offsets[0].is_number_unsigned() ||
            !offsets[1].is_number_unsigned())
            return std::unexpected(damaged(path, "tensor " + name + " has no offset pair"));
        const auto begin = offsets[0].get<std::uint64_t>();
        const auto end = offsets[1].get<std::uint64_t>();
        if (begin > end) return std::unexpected(damaged(path, "tensor " + name + " ends before it begins"));
        if (end > dataSize) return std::unexpected(damaged(path, "tensor " + name + " lies past the end of the file"));
        const auto expected = checkedProduct(extents, byteSize(*type));
        if (!expected || *expected != end - begin)
            return std::unexpected(TensorError{
                TensorError::Code::shapeMismatch,
                path.filename().string() + ": tensor " + name + " does not hold as many bytes as its shape needs"});
        Shape shape(extents.begin(), extents.end());
        file.tensors.emplace(name, Array::view(mapping, bytes + dataStart + begin, std::move(shape), *type));
        spans.push_back({begin, end, name});
    }

    // The spans must tile the data: no hole, no overlap, nothing left after the last one.
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
    std::uint64_t position = 0;
    for (const auto& span : spans) {
        if (span.begin != position)
            return std::unexpected(damaged(path, span.begin < position ? "tensor " + span.name + " overlaps another"
                                                                       : "a gap before tensor " + span.name));
        position = span.end;
    }
    if (position != dataSize) return std::unexpected(damaged(path, "bytes after the last tensor"));
    return file;
}

std::expected<void, TensorError> saveSafetensors(const std::filesystem::path& path,
                                                 const std::vector<std::pair<std::string, Array>>& tensors,
                                                 const std::map<std::string, std::string>& metadata) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    if (!metadata.empty()) header["__metadata__"] = metadata;
    std::uint64_t offset = 0;
    for (const auto& [name, array] : tensors) {
        nlohmann::ordered_json entry;
        entry["dtype"] = std::string(dtypeName(array.dtype()));
        entry["shape"] = array.shape();
        entry["data_offsets"] = {offset, offset + array.nbytes()};
        header[name] = entry;
        offset += array.nbytes();
    }
    const std::string text = header.dump();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(TensorError{TensorError::Code::unreadableFile, path.string()});
    unsigned char length[8];
    auto size = static_cast<std::uint64_t>(text.size());
    for (auto& byte : length) {
        byte = static_cast<unsigned char>(size & 0xff);
        size >>= 8;
    }
    out.write(reinterpret_cast<const char*>(length), 8);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    for (const auto& [name, array] : tensors)
        out.write(static_cast<const char*>(array.rawData()), static_cast<std::streamsize>(array.nbytes()));
    out.close();
    if (!out) return std::unexpected(TensorError{TensorError::Code::unreadableFile, path.string()});
    return {};
}

}  // namespace quillora::ml
