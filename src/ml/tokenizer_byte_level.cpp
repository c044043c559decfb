#include "ml/tokenizer_byte_level.h"

#include <array>
#include <optional>

namespace quillora::byte_level {

namespace {

struct Alphabet {
    std::array<char32_t, 256> characterOfByte{};
    // Indexed by code point; the alphabet lies below U+0144.
    std::array<int, 0x144> byteOfCharacter{};

    Alphabet() {
        byteOfCharacter.fill(-1);
        char32_t next = 0x100;
        for (int byte = 0; byte < 256; ++byte) {
            const bool standsForItself = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
            const char32_t character = standsForItself ? static_cast<char32_t>(byte) : next++;
            characterOfByte[static_cast<size_t>(byte)] = character;
            byteOfCharacter[character] = byte;
        }
    }
};

const Alphabet& alphabet() {
    static const Alphabet instance;
    return instance;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else {
        // The alphabet never leaves the two-byte range.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string encode(std::string_view bytes) {
    const Alphabet& table = alphabet();
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char byte : bytes) appendUtf8(out, table.characterOfByte[static_cast<unsigned char>(byte)]);
    return out;
}

std::string decode(std::string_view piece) {
    const Alphabet& table = alphabet();
    std::string out;
    out.reserve(piece.size());
    size_t i = 0;
    while (i < piece.size()) {
        const auto first = static_cast<unsigned char>(piece[i]);
        std::optional<char32_t> character;
        if (first < 0x80) {
            character = first;
            i += 1;
        } else if ((first & 0xE0) == 0xC0 && i + 1 < piece.size()) {
            character = (static_cast<char32_t>(first & 0x1F) << 6) | (static_cast<unsigned char>(piece[i + 1]) & 0x3F);
            i += 2;
        }
        const int byte =
            character && *character < table.byteOfCharacter.size() ? table.byteOfCharacter[*character] : -1;
        if (byte < 0) return std::string(piece);
        out.push_back(static_cast<char>(byte));
    }
    return out;
}

}  // namespace quillora::byte_level
