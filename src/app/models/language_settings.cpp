#include "app/models/language_settings.h"

#include "context/contexts/context_store.h"
#include "context/contexts_model.h"
#include "foundation/defaults.h"
#include "foundation/settings_catalogue.h"
#include "kit/recognition/speech_languages.h"

#include <unicode/listformatter.h>
#include <unicode/locid.h>

#include <memory>
#include <vector>

namespace quillora {

namespace {

QString joined(const QStringList& names, const QLocale& locale, UListFormatterType type) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::ListFormatter> format(icu::ListFormatter::createInstance(
        icu::Locale(locale.language() == QLocale::C ? "en_US" : locale.name().toStdString().c_str()), type,
        ULISTFMT_WIDTH_WIDE, status));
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

LanguageSettings::LanguageSettings(QList<Language> languages, QObject* parent)
    : QObject(parent), m_languages(std::move(languages)) {}

LanguageSettings::LanguageSettings(Defaults& defaults, ContextsModel* contexts, QObject* parent)
    : QObject(parent), m_languages(SpeechLanguages::chosen(defaults)), m_defaults(&defaults), m_contexts(contexts) {
    std::optional<Language> pin;
    if (const auto stored = defaults.stored(Settings::Languages::pinned)) {
        const Language language = Language::fromStored(*stored);
        if (language.isSupported()) pin = language;
    }
    storePin(pin);
}

void LanguageSettings::setLanguages(QList<Language> languages) {
    if (languages == m_languages) return;
    m_languages = std::move(languages);
    if (m_defaults) {
        QStringList codes;
        for (const Language& language : m_languages) codes << language.code;
        codes << SpeechLanguages::unknown(*m_defaults);
        m_defaults->set(Settings::Languages::languages.key, codes);
    }
    const bool unpinned = m_pin && !m_languages.contains(*m_pin);
    if (unpinned) storePin(std::nullopt);
    if (m_contexts && m_defaults) {
        // The pending edit goes out first, so forgetting works on what the user last typed.
        m_contexts->flushPendingSave();
        ContextStore::forgetLanguages(m_languages, *m_defaults);
    }
    Q_EMIT languagesChanged();
    if (unpinned) Q_EMIT pinChanged();
    if (changed) changed();
}

bool LanguageSettings::needsOwnModel() const {
    for (const Language& language : m_languages)
        if (language.hasOwnModel()) return true;
    return false;
}

std::optional<Language> LanguageSettings::pinnedLanguage() const {
    if (m_languages.size() > 1 && m_pin && m_languages.contains(*m_pin)) return m_pin;
    return std::nullopt;
}

void LanguageSettings::setPinnedLanguage(std::optional<Language> pin) {
    const bool differs = pin != m_pin;
    storePin(std::move(pin));
    if (differs) Q_EMIT pinChanged();
}

void LanguageSettings::storePin(std::optional<Language> pin) {
    m_pin = std::move(pin);
    if (m_defaults) m_defaults->write(Settings::Languages::pinned, m_pin ? m_pin->code : QStringLiteral(""));
}

QString LanguageSettings::listed(const QLocale& locale) const {
    QStringList names;
    for (const Language& language : m_languages) names << language.name(locale);
    return joined(names, locale, ULISTFMT_TYPE_AND);
}

QString LanguageSettings::detail(const QLocale& locale) const {
    if (m_languages.size() == 1) return QStringLiteral("Quillora recognizes %1.").arg(m_languages.front().name(locale));
    if (needsOwnModel()) return listed(locale) + QStringLiteral(". ") + ownModelNote(locale);
    return listed(locale) + QStringLiteral(
                                ". Quillora recognizes which of these you speak in each dictation. Pin "
                                "one from the tray menu.");
}

QString LanguageSettings::ownModelNote(const QLocale& locale) const {
    QStringList own;
    qsizetype others = 0;
    for (const Language& language : m_languages) {
        if (language.hasOwnModel())
            own << language.name(locale);
        else
            ++others;
    }
    const QString tail = others <= 1
                             ? QStringLiteral(
                                   " when you pin it from the tray menu or a context sets it; otherwise it recognizes "
                                   "your other language.")
                             : QStringLiteral(
                                   " when you pin it from the tray menu or a context sets it; otherwise it recognizes "
                                   "which of your other languages you speak.");
    return QStringLiteral("Quillora uses ") + joined(own, locale, ULISTFMT_TYPE_OR) + tail;
}

}  // namespace quillora
