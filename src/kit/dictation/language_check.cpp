#include "kit/dictation/language_check.h"

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>
#include <unicode/uchar.h>

namespace quillora {

namespace {

constexpr qsizetype recentTexts = 5;
constexpr double scriptShare = 0.3;
constexpr double mixedShare = 0.1;
constexpr int minimumWords = 3;
constexpr int englishPercent = 80;

bool isArmenian(char32_t c) { return (c >= 0x0531 && c <= 0x058F) || (c >= 0xFB13 && c <= 0xFB17); }
bool isCyrillic(char32_t c) { return c >= 0x0400 && c <= 0x052F; }

int wordCount(const QString& text) {
    int words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    return words;
}

// The recogniser's three most likely languages with their shares of the text; English counts only
// when it holds at least 80 %.
bool recognisedAsEnglish(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    CLD2::Language languages[3];
    int percents[3] = {0, 0, 0};
    double scores[3];
    int textBytes = 0;
    bool reliable = false;
    int validPrefix = 0;
    const CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::ExtDetectLanguageSummaryCheckUTF8(utf8.constData(), int(utf8.size()), true, &hints, 0, languages, percents,
                                            scores, nullptr, &textBytes, &reliable, &validPrefix);
    for (int i = 0; i < 3; ++i)
        if (languages[i] == CLD2::ENGLISH && percents[i] >= englishPercent) return true;
    return false;
}

}  // namespace

std::optional<LanguageCheck::Finding> LanguageCheck::language(const QStringList& texts) {
    const QString joined = texts.mid(std::max<qsizetype>(0, texts.size() - recentTexts)).join(QChar(u'\n'));
    if (joined.isEmpty()) return std::nullopt;

    qsizetype letters = 0;
    qsizetype armenian = 0;
    qsizetype cyrillic = 0;
    for (qsizetype i = 0; i < joined.size(); ++i) {
        char32_t c = joined[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < joined.size() && joined[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(joined[i], joined[i + 1]);
            ++i;
        }
        if (!u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) continue;
        ++letters;
        if (isArmenian(c))
            ++armenian;
        else if (isCyrillic(c))
            ++cyrillic;
    }
    if (letters == 0) return std::nullopt;

    if (double(armenian) >= scriptShare * double(letters)) return Finding{Language::armenian, true};
    if (double(cyrillic) >= scriptShare * double(letters)) return Finding{Language::russian, true};
    if (wordCount(joined) < minimumWords) return std::nullopt;
    if (double(armenian + cyrillic) >= mixedShare * double(letters)) return std::nullopt;
    if (recognisedAsEnglish(joined)) return Finding{Language::english, false};
    return std::nullopt;
}

}  // namespace quillora
