#include "ml/tokenizer_split.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace quillora {

namespace {

// Oniguruma's \s is the Unicode White_Space property; PCRE2's differs (U+180E), so spell it out.
constexpr std::string_view whiteSpaceSet =
    R"(\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

std::string withExplicitWhiteSpace(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() * 2);
    bool inClass = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            const char escaped = pattern[++i];
            if (escaped == 's') {
                if (inClass) {
                    out += whiteSpaceSet;
                } else {
                    out += '[';
                    out += whiteSpaceSet;
                    out += ']';
                }
            } else if (escaped == 'S' && !inClass) {
                out += "[^";
                out += whiteSpaceSet;
                out += ']';
            } else {
                out += c;
                out += escaped;
            }
            continue;
        }
        if (c == '[' && !inClass)
            inClass = true;
        else if (c == ']' && inClass)
            inClass = false;
        out += c;
    }
    return out;
}

}  // namespace

struct TokenizerSplit::Compiled {
    pcre2_code* code = nullptr;
    ~Compiled() { pcre2_code_free(code); }
};

std::optional<TokenizerSplit> TokenizerSplit::create(std::string_view pattern) {
    const std::string translated = withExplicitWhiteSpace(pattern);
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    auto compiled = std::make_shared<Compiled>();
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                   PCRE2_UTF | PCRE2_UCP, &errorCode, &errorOffset, nullptr);
    if (compiled->code == nullptr) return std::nullopt;
    // Without JIT support matching still works, only slower.
    pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
    return TokenizerSplit(std::move(compiled));
}

void TokenizerSplit::split(std::string_view text, std::vector<std::string_view>& pieces) const {
    const std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(m_compiled->code, nullptr), &pcre2_match_data_free);
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    size_t offset = 0;
    size_t pieceStart = 0;
    while (offset < text.size()) {
        const int found =
            pcre2_match(m_compiled->code, subject, text.size(), offset, PCRE2_NO_UTF_CHECK, match.get(), nullptr);
        if (found < 0) break;
        const PCRE2_SIZE* bounds = pcre2_get_ovector_pointer(match.get());
        const size_t begin = bounds[0];
        const size_t end = bounds[1];
        // The gap before a match is its own piece, once: an empty match ends it too.
        if (begin > pieceStart) {
            pieces.push_back(text.substr(pieceStart, begin - pieceStart));
            pieceStart = begin;
        }
        if (end > begin) {
            pieces.push_back(text.substr(begin, end - begin));
            pieceStart = end;
            offset = end;
        } else {
            // An empty match: step over one character so the scan moves on.
            offset = begin + 1;
            while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
        }
    }
    if (pieceStart < text.size()) pieces.push_back(text.substr(pieceStart));
}

}  // namespace quillora
