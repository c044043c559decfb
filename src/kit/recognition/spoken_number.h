#pragma once

#include "foundation/settings_catalogue.h"
#include "kit/dictation/language.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

class Defaults;

// The numbers-as-digits setting and the text tests that tell a number spelled in words. Number
// words come from ICU's spell-out rules for the dictation language, so every language ICU can
// spell out is covered without a word list of our own.
namespace SpokenNumber {

inline const QString& settingKey = Settings::Recognition::numbersAsDigits.key;
// ln(0.0001): the least log-odds against the top token at which a digit counts as plausible.
inline constexpr double minimumLogOdds = -9.210340371976182;
// The most tokens one read-ahead holds, the tokens it starts from included.
inline constexpr int readAheadTokens = 12;

// On unless a Boolean false is stored.
[[nodiscard]] bool isOn(const Defaults& defaults);
// Whether a token with text `piece`, coming after text `before`, may begin a number word.
[[nodiscard]] bool mayStart(const QString& piece, const QString& before);
// The words after a number spelled in words at the start of `text`; none when it does not start
// with one, or when the number is a lone word for one.
[[nodiscard]] std::optional<QStringList> wordsAfterNumber(const QString& text, const Language& language);
// Whether the first word of `text` agrees with one of the first three `expected` words.
[[nodiscard]] bool continues(const QString& text, const QStringList& expected);
// Words split at white space and hyphens, without digits, punctuation or symbols, lowercased.
[[nodiscard]] QStringList words(const QString& text);

}  // namespace SpokenNumber

}  // namespace quillora
