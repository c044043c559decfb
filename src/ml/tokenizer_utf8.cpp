#include "ml/tokenizer_utf8.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace quillora {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

struct LeadByte {
    int length = 0;  // 0: never starts a sequence
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
};

// The well-formed byte sequences of the Unicode standard, keyed by their first byte.
LeadByte leadByte(unsigned char byte) {
    if (byte < 0x80) return {1};
    if (byte >= 0xC2 && byte <= 0xDF) return {2};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {3};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {};
}

// Every code point below U+0300 is its own NFC and composes with nothing before it, so text
// made of them (ASCII, Latin-1, Latin Extended) needs no normalisation pass.
bool isBelowCombiningMarks(std::string_view text) {
    for (const char c : text) {
        // Lead bytes up to 0xCB start U+0000…U+02FF; continuation bytes pass.
        if (static_cast<unsigned char>(c) >= 0xCC) return false;
    }
    return true;
}

}  // namespace

std::string toValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    size_t i = 0;
    while (i < bytes.size()) {
        const LeadByte lead = leadByte(at(i));
        if (lead.length == 1) {
            out.push_back(bytes[i++]);
            continue;
        }
        if (lead.length == 0) {
            out += replacementCharacter;
            ++i;
            continue;
        }
        size_t end = i + 1;
        if (end < bytes.size() && at(end) >= lead.secondLow && at(end) <= lead.secondHigh) {
            ++end;
            while (end < i + lead.length && end < bytes.size() && at(end) >= 0x80 && at(end) <= 0xBF) ++end;
        }
        if (end == i + lead.length) {
            out.append(bytes.substr(i, end - i));
        } else {
            out += replacementCharacter;
        }
        i = end;
    }
    return out;
}

std::string toNfc(std::string_view validUtf8) {
    if (isBelowCombiningMarks(validUtf8)) return std::string(validUtf8);
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(validUtf8.data()),
                                                 static_cast<utf8proc_ssize_t>(validUtf8.size()), &mapped,
                                                 static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(mapped, &std::free);
    // Only invalid input fails, and callers validate first; keep the text rather than lose it.
    if (length < 0) return std::string(validUtf8);
    return std::string(reinterpret_cast<const char*>(mapped), static_cast<size_t>(length));
}

}  // namespace quillora
