/*
 * Supplies the sheet where the user orders, removes and adds dictation languages. The list lives
 * in LanguageSettings and its first entry is the main language. Each edit copies the list, changes
 * the copy and hands it back through setLanguages(); languagesChanged then returns as changed(),
 * which tells the page to read the rows again.
 */
#include "app/pages/settings/languages_sheet_backend.h"

#include <QVariantMap>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

namespace quillora {

// Returns the supported languages not yet chosen, sorted by display name under the locale's own
// rules. If ICU has no collator to give, they stay in the order of Language::supported().
QList<Language> LanguagesSheetBackend::available(const QList<Language>& chosen, const QLocale& locale) {
    QList<Language> left;
    for (const Language& language : Language::supported())
        if (!chosen.contains(language)) left << language;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(locale.name().toStdString().c_str()), status));
    if (U_FAILURE(status) || !collator) return left;
    // Secondary strength ignores case but still tells accented letters apart.
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    std::vector<std::pair<QString, Language>> named;
    // Names are looked up once here instead of at every comparison.
    for (const Language& language : left) named.emplace_back(language.displayName(locale), language);
    // The sort is stable, so names that compare equal keep their supported order.
    std::stable_sort(named.begin(), named.end(), [&](const auto& a, const auto& b) {
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compare(reinterpret_cast<const char16_t*>(a.first.utf16()), int32_t(a.first.size()),
                                 reinterpret_cast<const char16_t*>(b.first.utf16()), int32_t(b.first.size()),
                                 compareStatus) == UCOL_LESS;
    });
    QList<Language> sorted;
    for (const auto& entry : named) sorted << entry.second;
    return sorted;
}

void LanguagesSheetBackend::setSettings(LanguageSettings* settings) {
    if (!m_wiring.rewire(m_settings, settings)) return;
    m_wiring.watch(&m_settings, settings, &LanguagesSheetBackend::changed, &LanguageSettings::languagesChanged);
    Q_EMIT changed();
}

QVariantList LanguagesSheetBackend::rows() const {
    QVariantList list;
    if (!m_settings) return list;
    const QLocale locale;
    bool first = true;
    for (const Language& language : m_settings->languages()) {
        list << QVariantMap{{QStringLiteral("code"), language.code},
                            {QStringLiteral("title"), language.displayName(locale)},
                            {QStringLiteral("name"), language.name(locale)},
                            {QStringLiteral("main"), first}};
        // Only the first row is marked as main, so the mark follows the order of the list.
        first = false;
    }
    return list;
}

QVariantList LanguagesSheetBackend::availableRows() const {
    QVariantList list;
    if (!m_settings) return list;
    const QLocale locale;
    for (const Language& language : available(m_settings->languages(), locale))
        list << QVariantMap{{QStringLiteral("code"), language.code},
                            {QStringLiteral("title"), language.displayName(locale)}};
    return list;
}

bool LanguagesSheetBackend::showsNote() const {
    if (!m_settings) return false;
    return std::any_of(m_settings->languages().begin(), m_settings->languages().end(),
                       [](const Language& language) { return !language.hasOwnModel(); });
}

void LanguagesSheetBackend::move(int from, int to) {
    if (!m_settings) return;
    QList<Language> languages = m_settings->languages();
    // QList::move() needs both indexes in range, so bad ones are dropped here. In a list of three,
    // moving 2 to 0 makes the last language the main one.
    if (from < 0 || from >= languages.size() || to < 0 || to >= languages.size() || from == to) return;
    languages.move(from, to);
    m_settings->setLanguages(languages);
}

void LanguagesSheetBackend::remove(const QString& code) {
    if (!canRemove()) return;
    QList<Language> languages = m_settings->languages();
    languages.removeAll(Language{code});
    // The last remaining language can't be removed, so an empty list is never stored from here.
    if (languages.isEmpty()) return;
    m_settings->setLanguages(languages);
}

void LanguagesSheetBackend::add(const QString& code) {
    if (!m_settings) return;
    const Language language{code};
    QList<Language> languages = m_settings->languages();
    // Unsupported codes and duplicates are refused. A new language goes to the end, so it becomes
    // main only if the list was empty.
    if (!Language::supported().contains(language) || languages.contains(language)) return;
    languages << language;
    m_settings->setLanguages(languages);
}

}  // namespace quillora
