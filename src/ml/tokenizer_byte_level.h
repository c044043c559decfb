#pragma once

#include <string>
#include <string_view>

namespace quillora {

// The byte-level alphabet of GPT-2-style BPE: every byte has a printable stand-in character, so
// vocabulary pieces are ordinary text. Printable Latin-1 bytes stand for themselves; the other 68
// (controls, space, 127–160, soft hyphen) map in order to U+0100…U+0143 (space is "Ġ").
namespace byte_level {

// The stand-in text of raw bytes.
[[nodiscard]] std::string encode(std::string_view bytes);

// The raw bytes of a piece. A piece holding a character outside the alphabet (an added token's
// text, say) is taken as it stands, whole, as byte-level decoders do.
[[nodiscard]] std::string decode(std::string_view piece);

}  // namespace byte_level

}  // namespace quillora
