#pragma once

#include <string>
#include <string_view>

namespace quillora {

// Replaces every ill-formed UTF-8 subsequence with U+FFFD, one per maximal subpart, as
// byte-level decoders and browsers do. Valid text comes back unchanged.
[[nodiscard]] std::string toValidUtf8(std::string_view bytes);

// Unicode normalisation form C of valid UTF-8.
[[nodiscard]] std::string toNfc(std::string_view validUtf8);

}  // namespace quillora
