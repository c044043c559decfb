#include "app/models/everywhere_settings.h"

#include "app/models/privacy_model.h"
#include "foundation/defaults.h"
#include "foundation/settings_catalogue.h"
#include "kit/cleanup/cleanup_prompt.h"
#include "kit/cleanup/everywhere.h"

namespace quillora {

EverywhereSettings::EverywhereSettings(Defaults& defaults, PrivacyModel& privacy, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_privacy(privacy),
      m_vocabulary(Everywhere::typedVocabulary(defaults)),
      m_terms(Everywhere::storedVocabulary(defaults)),
      m_cleanup(CleanupStrategies::stored(defaults)),
      // As stored, untrimmed: the page shows what the user wrote, even an empty text.
      m_instructions(defaults.stored(Settings::Cleanup::instructions).value_or(CleanupPrompt::defaultInstructions())) {}

void EverywhereSettings::setVocabulary(const QString& vocabulary) {
    const bool changed = vocabulary != m_vocabulary;
    m_vocabulary = vocabulary;
    Everywhere::setVocabulary(vocabulary, m_defaults);
    if (changed) Q_EMIT vocabularyChanged();
    setTerms(Everywhere::storedVocabulary(m_defaults));
}

void EverywhereSettings::setTerms(const QList<Term>& terms) {
    if (terms == m_terms) return;
    m_terms = terms;
    Q_EMIT termsChanged();
}

void EverywhereSettings::replace(const QList<Term>& terms) {
    if (terms == m_terms) return;
    Everywhere::setVocabulary(terms, m_defaults);
    setVocabulary(Everywhere::typedVocabulary(m_defaults));
}

void EverywhereSettings::setCleanup(CleanupStrategy cleanup) {
    if (cleanup == m_cleanup) return;
    m_cleanup = cleanup;
    m_defaults.write(Settings::Cleanup::strategy, rawValue(cleanup));
    Q_EMIT cleanupChanged();
    if (cleanup == CleanupStrategy::localModel && !m_privacy.grants().value(Grant::languageModel)) {
        // The privacy model saves the grant and tells its own callback.
        m_privacy.setGrant(Grant::languageModel, true);
    } else if (languageModelUseChanged) {
        languageModelUseChanged();
    }
}

void EverywhereSettings::setInstructions(const QString& instructions) {
    const bool changed = instructions != m_instructions;
    m_instructions = instructions;
    m_defaults.write(Settings::Cleanup::instructions, instructions);
    if (changed) Q_EMIT instructionsChanged();
}

}  // namespace quillora
