#include "app/controller/app_controller.h"

#include "app/flow/dictation_model.h"
#include "app/flow/recording_state.h"
#include "app/models/history_model.h"
#include "app/models/language_settings.h"
#include "context/contexts/dictation_resolver.h"
#include "context/contexts_model.h"
#include "kit/cleanup/transcription_pipeline.h"
#include "kit/dictation/language_check.h"
#include "kit/history/history_filter.h"
#include "kit/history/history_store.h"

namespace quillora {

void AppController::stopDictation() { dictationModel().finish(); }

void AppController::cancelDictation() { cancel(DictationNote::Reason::Kind::cancelled); }

std::expected<std::optional<QString>, HistoryError> AppController::latestDictation(bool original) {
    HistoryStore* store = m_historyModel->store();
    if (!store) return std::nullopt;
    const auto latest = store->latestTranscribed();
    if (!latest) return std::unexpected(latest.error());
    const HistoryEntryPtr& entry = *latest;
    if (!entry) return std::nullopt;
    // An entry keeps the two versions only when cleanup changed the text.
    const std::optional<QString> version = original ? entry->originalTranscript() : entry->cleanedTranscript();
    return version.value_or(entry->transcript());
}

std::expected<QList<DictationEntity>, HistoryError> AppController::dictations(const QString& search, int limit) {
    HistoryStore* store = m_historyModel->store();
    if (!store) return QList<DictationEntity>();
    const auto entries = store->entries(limit, search, HistoryFilter::withText(), 0);
    if (!entries) return std::unexpected(entries.error());
    QList<DictationEntity> found;
    found.reserve(qsizetype(entries->size()));
    for (const HistoryEntryPtr& entry : *entries) found.append(DictationEntity(*entry));
    return found;
}

std::expected<std::optional<DictationEntity>, HistoryError> AppController::dictation(const QUuid& id) {
    HistoryStore* store = m_historyModel->store();
    if (!store) return std::nullopt;
    const auto entry = store->entry(id);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return std::nullopt;
    return DictationEntity(**entry);
}

QCoro::Task<QString> AppController::cleanUp(QString text, std::optional<QUuid> context) {
    // The settings as last saved: edits the contexts model has not saved yet are not seen.
    const DictationResolver resolver(m_defaults, m_permissions->capabilities());
    QList<QUuid> contexts;
    if (context) contexts.append(*context);
    const DictationSettings settings = resolver.retry(contexts, std::nullopt).settings;

    // A cleanup of its own for this one call; its warm-up may outlive it.
    DictationCleanup cleanup;
    cleanup.prepare(settings, m_models->languageService());
    const std::shared_ptr<ModelPin> pin = cleanup.pin;

    Language language = Language::english;
    if (const auto found = LanguageCheck::language({text}))
        language = found->language;
    else if (!m_languageSettings->languages().isEmpty())
        language = m_languageSettings->languages().first();

    TranscriptCleanupPlan plan{cleanup.cleaner, settings.form, cleanup.layout};
    const UptimeClock clock = m_clock;
    const CleanedTranscript cleaned =
        co_await TranscriptionPipeline::cleaned(std::move(text), std::move(language), std::move(plan), clock);
    if (pin) pin->release();
    co_return cleaned.text;
}

QList<Context> AppController::choosableContexts() const {
    const ContextStore& store = m_contexts->store();
    return store.group(Context::Group::writing) + store.group(Context::Group::project);
}

QList<Language> AppController::yourLanguages() const { return m_languageSettings->languages(); }

Readiness AppController::intentReadiness() const { return readiness(); }

bool AppController::intentBusy() const {
    // No dictation model yet means no dictation has been asked for.
    return (m_dictationModel && m_dictationModel->busy()) || otherWork();
}

ContextChoices AppController::storedChoices() const { return ContextChoices::load(m_defaults); }

}  // namespace quillora
