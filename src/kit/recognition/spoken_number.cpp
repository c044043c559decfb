#include "kit/recognition/spoken_number.h"

#include "foundation/defaults.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <string>

namespace quillora::SpokenNumber {
namespace {

constexpr int longestNumber = 6;

bool isPunctuationOrSymbol(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0; }

bool isTrimmed(UChar32 c) { return isPunctuationOrSymbol(c) || u_isUWhiteSpace(c); }

icu::UnicodeString unicode(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

// ICU formats are not safe to share between threads; each thread keeps its own per language.
struct Parser {
    icu::Locale locale;
    std::unique_ptr<icu::RuleBasedNumberFormat> format;
};

Parser* parser(const Language& language) {
    thread_local std::map<QString, Parser> parsers;
    auto found = parsers.find(language.code);
    if (found == parsers.end()) {
        Parser made{icu::Locale(language.code.toUtf8().constData()), nullptr};
        UErrorCode status = U_ZERO_ERROR;
        made.format = std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, made.locale, status);
        if (U_FAILURE(status))
            made.format.reset();
        else
            made.format->setLenient(true);
        found = parsers.emplace(language.code, std::move(made)).first;
    }
    return found->second.format ? &found->second : nullptr;
}

// The number `phrase` reads as in whole; none when any part of it is not a number.
std::optional<double> parsedNumber(Parser& parser, const QString& phrase) {
    icu::UnicodeString text = unicode(phrase);
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end && isTrimmed(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start && isTrimmed(text.char32At(text.moveIndex32(end, -1)))) end = text.moveIndex32(end, -1);
    icu::UnicodeString trimmed(text, start, end - start);
    trimmed.toLower(parser.locale);
    if (trimmed.isEmpty()) return std::nullopt;
    icu::Formattable result;
    icu::ParsePosition position(0);
    parser.format->parse(trimmed, result, position);
    if (position.getErrorIndex() >= 0 || position.getIndex() != trimmed.length()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const double number = result.getDouble(status);
    if (U_FAILURE(status)) return std::nullopt;
    return number;
}

QStringList split(const QString& text, bool atHyphens) {
    QStringList pieces;
    QString piece;
    for (uint c : text.toUcs4()) {
        if (QChar::isSpace(char32_t(c)) || (atHyphens && c == '-')) {
            if (!piece.isEmpty()) pieces.append(std::exchange(piece, QString()));
        } else {
            piece.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1));
        }
    }
    if (!piece.isEmpty()) pieces.append(piece);
    return pieces;
}

std::optional<char32_t> firstNonSpace(const QString& text) {
    for (uint c : text.toUcs4())
        if (!QChar::isSpace(char32_t(c))) return char32_t(c);
    return std::nullopt;
}

}  // namespace

bool isOn(const Defaults& defaults) { return defaults.read(Settings::Recognition::numbersAsDigits); }

bool mayStart(const QString& piece, const QString& before) {
    const auto first = firstNonSpace(piece);
    if (!first || !QChar::isLetter(*first)) return false;
    if (before.isEmpty()) return true;
    const QList<uint> beforeCodes = before.toUcs4();
    const auto last = char32_t(beforeCodes.back());
    if (QChar::isDigit(last)) return false;
    if (!QChar::isLetter(last)) return true;
    // Inside a word only a token that opens a new word with a space may start a number.
    return !QChar::isLetter(char32_t(piece.toUcs4().front()));
}

std::optional<QStringList> wordsAfterNumber(const QString& text, const Language& language) {
    Parser* numbers = parser(language);
    if (!numbers) return std::nullopt;
    for (bool atHyphens : {false, true}) {
        const QStringList list = split(text, atHyphens);
        for (qsizetype u = std::min<qsizetype>(list.size(), longestNumber); u >= 1; --u) {
            const auto number = parsedNumber(*numbers, list.first(u).join(QLatin1Char(' ')));
            if (!number) continue;
            if (u == 1 && *number == 1) return std::nullopt;
            return words(list.sliced(u).join(QLatin1Char(' ')));
        }
    }
    return std::nullopt;
}

bool continues(const QString& text, const QStringList& expected) {
    const QStringList got = words(text);
    if (got.isEmpty()) return true;
    for (const QString& word : expected.first(std::min<qsizetype>(expected.size(), 3)))
        if (got.first().startsWith(word) || word.startsWith(got.first())) return true;
    return false;
}

QStringList words(const QString& text) {
    QStringList result;
    for (const QString& piece : split(text, true)) {
        QString kept;
        for (uint c : piece.toUcs4()) {
            if (u_charType(UChar32(c)) == U_DECIMAL_DIGIT_NUMBER || isPunctuationOrSymbol(UChar32(c))) continue;
            kept.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1));
        }
        if (!kept.isEmpty()) result.append(kept.toLower());
    }
    return result;
}

}  // namespace quillora::SpokenNumber
