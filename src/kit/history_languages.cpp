#include "kit/history_languages.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

#include "foundation/diagnostics.h"

namespace quillora::HistoryLanguages {

namespace {

struct Row {
    const char* code;
    const char* english;
};

constexpr std::array<Row, 31> table{{
    {"zh", "Chinese"},  {"en", "English"}, {"yue", "Cantonese"}, {"ar", "Arabic"},     {"de", "German"},
    {"fr", "French"},   {"es", "Spanish"}, {"pt", "Portuguese"}, {"id", "Indonesian"}, {"it", "Italian"},
    {"ko", "Korean"},   {"ru", "Russian"}, {"th", "Thai"},       {"vi", "Vietnamese"}, {"ja", "Japanese"},
    {"tr", "Turkish"},  {"hi", "Hindi"},   {"ms", "Malay"},      {"nl", "Dutch"},      {"sv", "Swedish"},
    {"da", "Danish"},   {"fi", "Finnish"}, {"pl", "Polish"},     {"cs", "Czech"},      {"fil", "Filipino"},
    {"fa", "Persian"},  {"el", "Greek"},   {"ro", "Romanian"},   {"hu", "Hungarian"},  {"mk", "Macedonian"},
    {"hy", "Armenian"},
}};

const Row* rowOf(const QString& code) {
    for (const auto& row : table)
        if (code == QLatin1String(row.code)) return &row;
    return nullptr;
}

// The language part of a locale identifier such as "en-US" or "de_CH"; Tagalog counts as Filipino.
QString localeLanguage(const QString& identifier) {
    UErrorCode status = U_ZERO_ERROR;
    QString tag = identifier;
    tag.replace(u'_', u'-');
    const auto locale = icu::Locale::forLanguageTag(tag.toStdString().c_str(), status);
    QString language = U_SUCCESS(status) ? QString::fromLatin1(locale.getLanguage()) : QString();
    if (language == u"tl") language = QStringLiteral("fil");
    return language;
}

}  // namespace

bool isSupported(const QString& code) {
    return rowOf(code) != nullptr;
}

QString storedCode(const QString& stored) {
    if (isSupported(stored)) return stored;
    for (const auto& row : table)
        if (stored == QLatin1String(row.english)) return QLatin1String(row.code);
    if (!stored.isEmpty()) {
        const QString language = localeLanguage(stored);
        if (isSupported(language)) return language;
    }
    return stored;
}

QString name(const QString& code, const QLocale& locale) {
    const auto* row = rowOf(code);
    if (!row) return code;
    icu::UnicodeString display;
    icu::Locale(code.toStdString().c_str())
        .getDisplayLanguage(icu::Locale(locale.name().toStdString().c_str()), display);
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(display.getBuffer()), display.length());
    if (text.isEmpty() || text == code) return QLatin1String(row->english);
    return text;
}

void keptUnknown(const QString& stored) {
    qCInfo(Diagnostics::languages()).noquote()
        << QStringLiteral("Kept a stored language this Quillora doesn't know: %1").arg(stored);
}

}  // namespace quillora::HistoryLanguages
