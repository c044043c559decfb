#include "kit/common/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

namespace quillora::UnicodeText {

namespace {

// A read-only ICU string over the QString's own UTF-16; the view must outlive it.
icu::UnicodeString aliased(QStringView text) {
    return icu::UnicodeString(false, reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
}

// ICU's character and word iterators are costly to make, so each thread keeps one of each.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

icu::BreakIterator* wordIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

using CaseMapping = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

QString mapped(QStringView text, const QString& locale, CaseMapping mapping) {
    if (text.isEmpty()) return {};
    const QByteArray id = locale.toUtf8();
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    QString result(text.size(), Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = mapping(reinterpret_cast<UChar*>(result.data()), int32_t(result.size()), source,
                             int32_t(text.size()), id.constData(), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(length);
        status = U_ZERO_ERROR;
        length = mapping(reinterpret_cast<UChar*>(result.data()), int32_t(result.size()), source, int32_t(text.size()),
                         id.constData(), &status);
    }
    if (U_FAILURE(status)) return text.toString();
    result.resize(length);
    return result;
}

}  // namespace

QList<qsizetype> graphemeBoundaries(QStringView text) {
    QList<qsizetype> boundaries{0};
    if (text.isEmpty()) return boundaries;
    icu::BreakIterator* it = characterIterator();
    if (!it) {
        for (qsizetype i = 1; i <= text.size(); ++i)
            if (i == text.size() || !text[i].isLowSurrogate()) boundaries << i;
        return boundaries;
    }
    const icu::UnicodeString unicode = aliased(text);
    it->setText(unicode);
    it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; end = it->next()) boundaries << end;
    // Let go of the alias before the text can go away.
    it->setText(icu::UnicodeString());
    return boundaries;
}

QStringList graphemes(QStringView text) {
    const auto bounds = graphemeBoundaries(text);
    QStringList clusters;
    clusters.reserve(bounds.size() - 1);
    for (qsizetype i = 1; i < bounds.size(); ++i)
        clusters << text.mid(bounds[i - 1], bounds[i] - bounds[i - 1]).toString();
    return clusters;
}

QStringView firstGrapheme(QStringView text) {
    if (text.isEmpty()) return {};
    icu::BreakIterator* it = characterIterator();
    if (!it) return text.left(text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1);
    const icu::UnicodeString unicode = aliased(text);
    it->setText(unicode);
    it->first();
    const int32_t end = it->next();
    it->setText(icu::UnicodeString());
    return text.left(end == icu::BreakIterator::DONE ? text.size() : end);
}

QStringView lastGrapheme(QStringView text) {
    if (text.isEmpty()) return {};
    icu::BreakIterator* it = characterIterator();
    if (!it) return text.right(text.back().isLowSurrogate() && text.size() > 1 ? 2 : 1);
    const icu::UnicodeString unicode = aliased(text);
    it->setText(unicode);
    it->last();
    const int32_t start = it->previous();
    it->setText(icu::UnicodeString());
    return text.mid(start == icu::BreakIterator::DONE ? 0 : start);
}

qsizetype wordCount(QStringView text) {
    icu::BreakIterator* words = wordIterator();
    if (!words) return text.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    const icu::UnicodeString unicode = aliased(text);
    words->setText(unicode);
    qsizetype count = 0;
    // Segments of spaces and punctuation carry the "none" status; every other segment is a word.
    words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; end = words->next()) {
        const int32_t rule = words->getRuleStatus();
        if (rule < UBRK_WORD_NONE || rule >= UBRK_WORD_NONE_LIMIT) ++count;
    }
    words->setText(icu::UnicodeString());
    return count;
}

char32_t firstScalar(QStringView text) {
    if (text.isEmpty()) return 0;
    if (text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return text[0].unicode();
}

QList<char32_t> scalars(QStringView text) {
    QList<char32_t> result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            result << QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else {
            result << text[i].unicode();
        }
    }
    return result;
}

bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

std::uint32_t categoryMask(char32_t c) { return std::uint32_t(U_GET_GC_MASK(UChar32(c))); }

bool isLetter(char32_t c) { return (categoryMask(c) & U_GC_L_MASK) != 0; }

bool isNumber(char32_t c) { return (categoryMask(c) & U_GC_N_MASK) != 0; }

bool isUppercase(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_UPPERCASE); }

bool isLowercase(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_LOWERCASE); }

// A character is upper case when it has a cased letter and mapping it to lower case changes it.
bool isUppercase(QStringView character) {
    if (character.isEmpty()) return false;
    const QString text = character.toString();
    return toUpper(text, QStringLiteral("en")) == text && toLower(text, QStringLiteral("en")) != text;
}

bool isLowercase(QStringView character) {
    if (character.isEmpty()) return false;
    const QString text = character.toString();
    return toLower(text, QStringLiteral("en")) == text && toUpper(text, QStringLiteral("en")) != text;
}

QString toUpper(QStringView text, const QString& locale) { return mapped(text, locale, &u_strToUpper); }

QString toLower(QStringView text, const QString& locale) { return mapped(text, locale, &u_strToLower); }

QString trimmed(QStringView text) {
    const auto bounds = graphemeBoundaries(text);
    qsizetype first = 0;
    qsizetype last = bounds.size() - 1;
    while (first < last && isWhiteSpace(text.mid(bounds[first], bounds[first + 1] - bounds[first]))) ++first;
    while (last > first && isWhiteSpace(text.mid(bounds[last - 1], bounds[last] - bounds[last - 1]))) --last;
    return text.mid(bounds[first], bounds[last] - bounds[first]).toString();
}

QString nfc(const QString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !normalizer) return text;
    const icu::UnicodeString source = aliased(text);
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return text;
    status = U_ZERO_ERROR;
    const icu::UnicodeString result = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return text;
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

icu::UnicodeString foldedUnicode(std::u16string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::UnicodeString source(false, text.data(), int32_t(text.size()));
    icu::UnicodeString decomposed;
    if (U_SUCCESS(status)) nfd->normalize(source, decomposed, status);
    if (U_FAILURE(status)) decomposed = source;
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        i += U16_LENGTH(c);
    }
    stripped.foldCase();
    return stripped;
}

QString folded(QStringView text) {
    const auto result = foldedUnicode({reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size())});
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

QString RegexMatch::captured(const QString& text, int group) const {
    if (group == 0) return text.mid(start, end - start);
    if (group < 1 || group > groups.size()) return {};
    const auto [from, to] = groups[group - 1];
    return from < 0 ? QString() : text.mid(from, to - from);
}

Regex::Regex(const QString& pattern, std::uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source(reinterpret_cast<const char16_t*>(pattern.utf16()), int32_t(pattern.size()));
    m_pattern.reset(icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status)) m_pattern.reset();
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::firstMatch(const QString& text, qsizetype from) const {
    bool hitEnd = false;
    return firstMatch(text, from, hitEnd);
}

std::optional<RegexMatch> Regex::firstMatch(const QString& text, qsizetype from, bool& hitEnd) const {
    hitEnd = true;
    if (!m_pattern || from < 0 || from > text.size()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = aliased(text);
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(unicode, status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    const bool found = matcher->find(int64_t(from), status);
    // A search that finds nothing has looked at every place up to the end.
    hitEnd = !found || matcher->hitEnd();
    if (!found || U_FAILURE(status)) return std::nullopt;
    RegexMatch match;
    match.start = matcher->start(status);
    match.end = matcher->end(status);
    for (int32_t g = 1; g <= matcher->groupCount(); ++g)
        match.groups << std::pair<qsizetype, qsizetype>(matcher->start(g, status), matcher->end(g, status));
    if (U_FAILURE(status)) return std::nullopt;
    return match;
}

bool Regex::matchesWhole(const QString& text) const {
    if (!m_pattern) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode = aliased(text);
    std::unique_ptr<icu::RegexMatcher> matcher(m_pattern->matcher(unicode, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool whole = matcher->matches(status);
    return U_SUCCESS(status) && whole;
}

QList<RegexMatch> Regex::allMatches(const QString& text) const {
    QList<RegexMatch> matches;
    qsizetype from = 0;
    while (auto match = firstMatch(text, from)) {
        matches << *match;
        // An empty match moves on by one unit so the search always ends.
        from = match->end > match->start ? match->end : match->end + 1;
        if (from > text.size()) break;
    }
    return matches;
}

}  // namespace quillora::UnicodeText
