#pragma once

#include <QString>

namespace quillora {

// Tells ordinary English words from names and terms, with Hunspell's American English dictionary.
// The dictionary is loaded once, on first use, and shared; safe to call from any thread.
namespace EnglishWords {

// The dictionary the system's Hunspell package installs.
inline constexpr const char* dictionaryPath = "/usr/share/hunspell/en_US";

// True when the text holds a letter at or above U+0250 (no English spelling applies to it), or
// when the dictionary accepts every word of it. Without a dictionary nothing counts as ordinary.
[[nodiscard]] bool isWord(const QString& text);

}  // namespace EnglishWords

}  // namespace quillora
