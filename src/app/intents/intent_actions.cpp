#include "app/intents/intent_actions.h"

#include "app/flow/recording_state.h"
#include "app/models/history_model.h"
#include "app/models/language_settings.h"
#include "app/models/models.h"
#include "context/contexts/dictation_resolver.h"
#include "context/contexts_model.h"
#include "kit/cleanup/transcription_pipeline.h"
#include "kit/dictation/language_check.h"
#include "kit/history/history_filter.h"
#include "kit/history/history_store.h"

namespace quillora {

IntentActions::IntentActions(Parts parts) : m_parts(std::move(parts)) {}

void IntentActions::stopDictation() { m_parts.finish(); }

void IntentActions::cancelDictation() { m_parts.cancel(); }

std::expected<std::optional<QString>, HistoryError> IntentActions::latestDictation(bool original) {
    HistoryStore* store = m_parts.history->store();
    if (!store) return std::nullopt;
    const auto latest = store->latestTranscribed();
    if (!latest) return std::unexpected(latest.error());
    const HistoryEntryPtr& entry = *latest;
    if (!entry) return std::nullopt;
    // An entry keeps the two versions only when cleanup changed the text.
    const std::optional<QString> version = original ? entry->originalTranscript() : entry->cleanedTranscript();
    return version.value_or(entry->transcript());
}

std::expected<QList<DictationEntity>, HistoryError> IntentActions::dictations(const QString& search, int limit) {
    HistoryStore* store = m_parts.history->store();
    if (!store) return QList<DictationEntity>();
    const auto entries = store->entries(limit, search, HistoryFilter::withText(), 0);
    if (!entries) return std::unexpected(entries.error());
    QList<DictationEntity> found;
    found.reserve(qsizetype(entries->size()));
    for (const HistoryEntryPtr& entry : *entries) found.append(DictationEntity(*entry));
    return found;
}

std::expected<std::optional<DictationEntity>, HistoryError> IntentActions::dictation(const QUuid& id) {
    HistoryStore* store = m_parts.history->store();
    if (!store) return std::nullopt;
    const auto entry = store->entry(id);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return std::nullopt;
    return DictationEntity(**entry);
}

QCoro::Task<QString> IntentActions::cleanUp(QString text, std::optional<QUuid> context) {
    // The settings as last saved: edits the contexts model has not saved yet are not seen.
    const DictationResolver resolver(*m_parts.defaults, m_parts.capabilities());
    QList<QUuid> contexts;
    if (context) contexts.append(*context);
    const DictationSettings settings = resolver.retry(contexts, std::nullopt).settings;

    // A cleanup of its own for this one call; its warm-up may outlive it.
    DictationCleanup cleanup;
    cleanup.prepare(settings, m_parts.models->languageService());
    const std::shared_ptr<ModelPin> pin = cleanup.pin;

    Language language = Language::english;
    if (const auto found = LanguageCheck::language({text}))
        language = found->language;
    else if (!m_parts.languages->languages().isEmpty())
        language = m_parts.languages->languages().first();

    TranscriptCleanupPlan plan{cleanup.cleaner, settings.form, cleanup.layout};
    const UptimeClock clock = m_parts.clock;
    const CleanedTranscript cleaned =
        co_await TranscriptionPipeline::cleaned(std::move(text), std::move(language), std::move(plan), clock);
    if (pin) pin->release();
    co_return cleaned.text;
}

QList<Context> IntentActions::choosableContexts() const {
    const ContextStore& store = m_parts.contexts->store();
    return store.group(Context::Group::writing) + store.group(Context::Group::project);
}

QList<Language> IntentActions::yourLanguages() const { return m_parts.languages->languages(); }

Readiness IntentActions::intentReadiness() const { return m_parts.readiness(); }

bool IntentActions::intentBusy() const { return m_parts.busy(); }

ContextChoices IntentActions::storedChoices() const { return ContextChoices::load(*m_parts.defaults); }

bool IntentActions::beginRecording(const std::optional<ContextChoices>& choices,
                                   const std::optional<Language>& language) {
    return m_parts.begin(choices, language);
}

}  // namespace quillora
