#include "app/pages/settings/everywhere_cleanup_backend.h"

#include "kit/cleanup/cleanup_prompt.h"
#include "kit/cleanup/cleanup_strategy.h"

namespace quillora {

void EverywhereCleanupBackend::setSettings(EverywhereSettings* settings) {
    if (settings == m_settings) return;
    m_settings = settings;
    if (m_settings) {
        connect(m_settings, &EverywhereSettings::cleanupChanged, this, &EverywhereCleanupBackend::changed);
        connect(m_settings, &EverywhereSettings::instructionsChanged, this, &EverywhereCleanupBackend::changed);
    }
    Q_EMIT changed();
}

void EverywhereCleanupBackend::setPrivacy(PrivacyModel* privacy) {
    if (privacy == m_privacy) return;
    m_privacy = privacy;
    if (m_privacy) connect(m_privacy, &PrivacyModel::grantsChanged, this, &EverywhereCleanupBackend::changed);
    Q_EMIT changed();
}

void EverywhereCleanupBackend::setLanguages(LanguageSettings* languages) {
    if (languages == m_languages) return;
    m_languages = languages;
    if (m_languages) connect(m_languages, &LanguageSettings::languagesChanged, this, &EverywhereCleanupBackend::changed);
    Q_EMIT changed();
}

QStringList EverywhereCleanupBackend::options() const {
    QStringList labels;
    for (const CleanupStrategy strategy : CleanupStrategies::allCases()) labels << label(strategy);
    return labels;
}

int EverywhereCleanupBackend::index() const {
    return m_settings ? int(CleanupStrategies::allCases().indexOf(m_settings->cleanup())) : 0;
}

QString EverywhereCleanupBackend::detail() const {
    if (!m_settings) return {};
    return quillora::detail(m_settings->cleanup(), m_languages ? m_languages->languages() : QList<Language>{});
}

bool EverywhereCleanupBackend::modelAllowed() const { return m_privacy && m_privacy->grants().value(Grant::languageModel); }

bool EverywhereCleanupBackend::usesModel() const {
    return m_settings && m_settings->cleanup() == CleanupStrategy::localModel;
}

bool EverywhereCleanupBackend::showsEditor() const { return usesModel() && modelAllowed(); }

bool EverywhereCleanupBackend::showsNotAllowed() const { return usesModel() && !modelAllowed(); }

QString EverywhereCleanupBackend::notAllowedDetail() const {
    return QStringLiteral("Not allowed in Settings → Privacy & Resources, so dictations are cleaned up with Simple.");
}

QString EverywhereCleanupBackend::caption() const {
    if (instructions().trimmed().isEmpty())
        return QStringLiteral("Empty, so the default instructions apply. Reset to Default shows them.");
    return QStringLiteral("Default instructions used before any context’s instructions. Applies from the next dictation.");
}

bool EverywhereCleanupBackend::resetEnabled() const { return instructions() != CleanupPrompt::defaultInstructions(); }

void EverywhereCleanupBackend::choose(int index) {
    const auto& all = CleanupStrategies::allCases();
    if (m_settings && index >= 0 && index < all.size()) m_settings->setCleanup(all.at(index));
}

void EverywhereCleanupBackend::editInstructions(const QString& text) {
    if (m_settings) m_settings->setInstructions(text);
}

void EverywhereCleanupBackend::resetInstructions() {
    if (m_settings) m_settings->setInstructions(CleanupPrompt::defaultInstructions());
}

void EverywhereCleanupBackend::allow() {
    if (m_privacy) m_privacy->setGrant(Grant::languageModel, true);
}

}  // namespace quillora
