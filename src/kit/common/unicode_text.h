#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <unicode/uversion.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

U_NAMESPACE_BEGIN
class RegexPattern;
class UnicodeString;
U_NAMESPACE_END

namespace quillora {

// The text services of ICU on a QString's UTF-16: user-perceived characters, character properties,
// case mapping by locale and ICU regular expressions. Every offset here is in UTF-16 units.
namespace UnicodeText {

// The offsets where user-perceived characters begin, then the text's length (so n + 1 values;
// just {0} for an empty text).
[[nodiscard]] QList<qsizetype> graphemeBoundaries(QStringView text);
[[nodiscard]] QStringList graphemes(QStringView text);
// The first and the last user-perceived character; empty for an empty text.
[[nodiscard]] QStringView firstGrapheme(QStringView text);
[[nodiscard]] QStringView lastGrapheme(QStringView text);
// The words of ICU's word segmentation (runs of spaces and punctuation are not words).
[[nodiscard]] qsizetype wordCount(QStringView text);

// The first Unicode scalar of a text; 0 for an empty text.
[[nodiscard]] char32_t firstScalar(QStringView text);
[[nodiscard]] QList<char32_t> scalars(QStringView text);

// Properties of one scalar.
[[nodiscard]] bool isWhiteSpace(char32_t c);  // the White_Space property; line breaks included
[[nodiscard]] bool isLineBreak(char32_t c);   // LF, VT, FF, CR, NEL, LS, PS
[[nodiscard]] bool isLetter(char32_t c);      // general category L
[[nodiscard]] bool isNumber(char32_t c);      // general category N
[[nodiscard]] bool isUppercase(char32_t c);   // the Uppercase property
[[nodiscard]] bool isLowercase(char32_t c);   // the Lowercase property
// The general-category mask of a scalar (U_GC_*_MASK), to test against several categories at once.
[[nodiscard]] std::uint32_t categoryMask(char32_t c);

// Properties of a user-perceived character, decided by its first scalar.
[[nodiscard]] inline bool isWhiteSpace(QStringView character) { return isWhiteSpace(firstScalar(character)); }
[[nodiscard]] inline bool isLineBreak(QStringView character) { return isLineBreak(firstScalar(character)); }
[[nodiscard]] inline bool isLetter(QStringView character) { return isLetter(firstScalar(character)); }
[[nodiscard]] inline bool isNumber(QStringView character) { return isNumber(firstScalar(character)); }
[[nodiscard]] bool isUppercase(QStringView character);
[[nodiscard]] bool isLowercase(QStringView character);

// Case mapping with the rules of a locale ("tr" maps i to İ).
[[nodiscard]] QString toUpper(QStringView text, const QString& locale);
[[nodiscard]] QString toLower(QStringView text, const QString& locale);

// Trims characters whose first scalar has White_Space (line breaks included) from both ends.
[[nodiscard]] QString trimmed(QStringView text);

// Unicode normalisation form C.
[[nodiscard]] QString nfc(const QString& text);

// The form in which texts compare ignoring case and diacritics: canonically decomposed, combining
// marks removed, case-folded.
[[nodiscard]] QString folded(QStringView text);
// The same as an ICU string, for a caller that goes on comparing in ICU.
[[nodiscard]] icu::UnicodeString foldedUnicode(std::u16string_view text);

// One match of a regular expression: the whole match and its capture groups, each as
// [start, end) in UTF-16 units; a group that took no part is {-1, -1}.
struct RegexMatch {
    qsizetype start = 0;
    qsizetype end = 0;
    QList<std::pair<qsizetype, qsizetype>> groups;

    [[nodiscard]] qsizetype length() const { return end - start; }
    [[nodiscard]] QString captured(const QString& text, int group = 0) const;
};

// A compiled ICU regular expression. Immutable and safe to share between threads: every search
// makes its own matcher.
class Regex {
public:
    // A pattern that does not compile gives an invalid expression that matches nothing.
    explicit Regex(const QString& pattern, std::uint32_t flags = 0);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    [[nodiscard]] bool isValid() const { return m_pattern != nullptr; }
    [[nodiscard]] std::optional<RegexMatch> firstMatch(const QString& text, qsizetype from = 0) const;
    // The same, and whether deciding it looked past the end of `text`: a match found in the first
    // part of a longer text is that text's match too when it did not.
    [[nodiscard]] std::optional<RegexMatch> firstMatch(const QString& text, qsizetype from, bool& hitEnd) const;
    [[nodiscard]] QList<RegexMatch> allMatches(const QString& text) const;
    [[nodiscard]] bool matches(const QString& text) const { return firstMatch(text).has_value(); }
    // Whether the expression matches the whole text.
    [[nodiscard]] bool matchesWhole(const QString& text) const;

private:
    std::unique_ptr<icu::RegexPattern> m_pattern;
};

}  // namespace UnicodeText

}  // namespace quillora
