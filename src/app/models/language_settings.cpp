#include "app/models/language_settings.h"

#include <unicode/listformatter.h>
#include <unicode/locid.h>

#include <memory>
#include <vector>

namespace quillora {

namespace {

QString joined(const QStringList& names, const QLocale& locale, UListFormatterType type) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> format(icu::ListFormatter::createInstance(
        icu::Locale(locale.language() == QLocale::C ? "en_US" : locale.name().toStdString().c_str()), type, ULISTFMT_WIDTH_WIDE, status));
    if (U_FAILURE(status) || !format) return names.join(QStringLiteral(", "));
    std::vector<icu::UnicodeString> items;
    items.reserve(std::size_t(names.size()));
    for (const QString& name : names)
        items.emplace_back(reinterpret_cast<const char16_t*>(name.utf16()), int32_t(name.size()));
    icu::UnicodeString text;
    format->format(items.data(), int32_t(items.size()), text, status);
    if (U_FAILURE(status)) return names.join(QStringLiteral(", "));
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString LanguageSettings::listed(const QLocale& locale) const {
    QStringList names;
    for (const Language& language : m_chosen) names << language.name(locale);
    return joined(names, locale, ULISTFMT_TYPE_AND);
}

QString LanguageSettings::detail(const QLocale& locale) const {
    if (m_chosen.size() < 2)
        return QStringLiteral("Quillora recognizes ") + (m_chosen.isEmpty() ? QString() : m_chosen.first().name(locale)) +
               QStringLiteral(".");
    if (needsOwnModel()) return listed(locale) + QStringLiteral(". ") + ownModelNote(locale);
    return listed(locale) +
           QStringLiteral(". Quillora recognizes which of these you speak in each dictation. Pin one from the menu bar.");
}

QString LanguageSettings::ownModelNote(const QLocale& locale) const {
    QStringList own;
    qsizetype others = 0;
    for (const Language& language : m_chosen) {
        if (language.hasOwnModel())
            own << language.name(locale);
        else
            ++others;
    }
    const QString tail =
        others <= 1 ? QStringLiteral(" when you pin it from the menu bar or a context sets it; otherwise it recognizes "
                                     "your other language.")
                    : QStringLiteral(" when you pin it from the menu bar or a context sets it; otherwise it recognizes "
                                     "which of your other languages you speak.");
    return QStringLiteral("Quillora uses ") + joined(own, locale, ULISTFMT_TYPE_OR) + tail;
}

}  // namespace quillora
