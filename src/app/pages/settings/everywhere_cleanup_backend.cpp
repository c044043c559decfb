/*
 * Presents the cleanup strategy and the default instructions to QML and writes edits straight back
 * to their models. Those edits do not emit changed themselves; the models' own signals, watched in
 * the setters, bring the page up to date. The languages are the exception: they are a stored list
 * that changes only through setLanguages. With no settings the getters answer as for the simple
 * strategy and empty instructions.
 */
#include "app/pages/settings/everywhere_cleanup_backend.h"

#include "kit/cleanup/cleanup_prompt.h"
#include "kit/cleanup/cleanup_strategy.h"

#include <QVariantMap>

namespace quillora {

void EverywhereCleanupBackend::setSettings(EverywhereSettings* settings) {
    if (!m_wiring.rewire(m_settings, settings)) return;
    m_wiring.watch(&m_settings, settings, &EverywhereCleanupBackend::changed, &EverywhereSettings::cleanupChanged,
                   &EverywhereSettings::instructionsChanged);
    Q_EMIT changed();
}

void EverywhereCleanupBackend::setPrivacy(PrivacyModel* privacy) {
    if (!m_wiring.rewire(m_privacy, privacy)) return;
    m_wiring.watch(&m_privacy, privacy, &EverywhereCleanupBackend::changed, &PrivacyModel::grantsChanged);
    Q_EMIT changed();
}

void EverywhereCleanupBackend::setLanguageSettings(LanguageSettings* languages) {
    // Compared directly instead of rewired, because nothing on this object is watched and there
    // are no connections to drop.
    if (languages == m_languageSettings) return;
    m_languageSettings = languages;
    // Read once, as the page had them when it was made.
    setLanguages(languages ? languages->languages() : QList<Language>{});
}

void EverywhereCleanupBackend::setLanguages(QList<Language> languages) {
    m_languages = std::move(languages);
    Q_EMIT changed();
}

QVariantList EverywhereCleanupBackend::options() {
    QVariantList list;
    for (const CleanupStrategy strategy : CleanupStrategies::allCases())
        list << QVariantMap{{QStringLiteral("value"), rawValue(strategy)}, {QStringLiteral("label"), label(strategy)}};
    return list;
}

QString EverywhereCleanupBackend::cleanup() const {
    return rawValue(m_settings ? m_settings->cleanup() : CleanupStrategy::simple);
}

void EverywhereCleanupBackend::setCleanup(const QString& raw) {
    const auto strategy = cleanupStrategyFromRaw(raw);
    if (m_settings && strategy) m_settings->setCleanup(*strategy);
}

// Counts in the same list that options walks, so the index matches the picker's entries.
int EverywhereCleanupBackend::cleanupIndex() const {
    return int(CleanupStrategies::allCases().indexOf(m_settings ? m_settings->cleanup() : CleanupStrategy::simple));
}

QString EverywhereCleanupBackend::detail() const {
    // Qualified, because the member of the same name hides the free function.
    return quillora::detail(m_settings ? m_settings->cleanup() : CleanupStrategy::simple, m_languages);
}

// The local model is the only strategy with a second row. A missing privacy model counts as not
// allowed.
QString EverywhereCleanupBackend::second() const {
    if (!m_settings || m_settings->cleanup() != CleanupStrategy::localModel) return {};
    return m_privacy && m_privacy->grants().value(Grant::languageModel) ? QStringLiteral("editor")
                                                                        : QStringLiteral("notAllowed");
}

QString EverywhereCleanupBackend::instructions() const { return m_settings ? m_settings->instructions() : QString(); }

void EverywhereCleanupBackend::setInstructions(const QString& text) {
    if (m_settings) m_settings->setInstructions(text);
}

// Text of only spaces or line breaks is trimmed to nothing and counts as empty.
QString EverywhereCleanupBackend::caption(const QString& instructions) {
    if (instructions.trimmed().isEmpty())
        return QStringLiteral("Empty, so the default instructions apply. Reset to Default shows them.");
    return QStringLiteral(
        "Default instructions used before any context’s instructions. Applies from the next dictation.");
}

// An exact comparison: one space added to the defaults is enough to enable the reset.
bool EverywhereCleanupBackend::resetEnabled() const { return instructions() != CleanupPrompt::defaultInstructions(); }

QString EverywhereCleanupBackend::notAllowedDetail() {
    return QStringLiteral("Not allowed in %1, so dictations are cleaned up with Simple.")
        .arg(QStringLiteral("Settings → ") + QStringLiteral("Privacy & Resources"));
}

void EverywhereCleanupBackend::resetToDefault() { setInstructions(CleanupPrompt::defaultInstructions()); }

void EverywhereCleanupBackend::allow() {
    if (!m_privacy) return;
    // Changes one grant in a local copy and writes the whole set back, so the other grants keep
    // their values.
    Grants grants = m_privacy->grants();
    grants.set(Grant::languageModel, true);
    m_privacy->setGrants(grants);
}

}  // namespace quillora
