#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "context/learning/pasted_edit.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "foundation/event_log.h"
#include "kit/common/stored_json.h"
#include "kit/history/feedback.h"
#include "kit/history/history_store.h"
#include "kit/recognition/speech_languages.h"

#include <QDateTime>
#include <QPointer>

#include <cmath>

namespace quillora {

namespace {

QString failureText(const TranscriptionFailure& failure) {
    if (const auto* error = std::get_if<TranscriptionError>(&failure)) return error->errorDescription();
    return QStringLiteral("Cancelled.");
}

}  // namespace

bool DictationModel::persist() {
    auto* history = store();
    const auto saved =
        history ? history->save() : std::expected<void, HistoryError>(std::unexpected(HistoryError::unavailable()));
    if (saved) return true;
    m_presenter->report(QStringLiteral("Couldn\u2019t save the dictation: ") + saved.error().errorDescription() +
                        QStringLiteral(". The audio is still on disk."));
    return false;
}

void DictationModel::refreshHistory(const std::optional<QUuid>& recorded) {
    if (recorded) m_history.setStorageBytes(m_history.storageBytes() + m_history.audioBytes(*recorded));
    m_history.refresh();
}

void DictationModel::presentSaveFailed(const QUuid& token, const QString& transcript) {
    presentFailure(token, m_presenter->message(), transcript);
}

QCoro::Task<void> DictationModel::recognize(HistoryEntryPtr entry, std::shared_ptr<RecordingState> state, QUuid token,
                                            QString file, QList<Hint> hints) {
    QStringList codes;
    for (const auto& language : state->languages()) codes.append(language.code);
    m_events.beginWork({{QStringLiteral("audioSeconds"), roundedCents(entry->duration())},
                        {QStringLiteral("languages"), codes.join(QLatin1Char(','))}});
    QPointer<DictationModel> self(this);
    // The speech seam calls back on the main thread.
    SpeechTranscribing::OnUpdate onDraft = [self, token](const QString& draft) {
        if (self) self->receiveDraft(draft, token);
    };
    std::stop_source stop;
    const auto stopToken = state->track(stop);
    const auto recognized = co_await m_pipeline.recognize(file, state->languages(), hints, onDraft, stopToken);
    if (!self) co_return;
    if (!recognized) {
        if (!carries(token)) {
            m_events.endWork();
            co_return;
        }
        const QString description = failureText(recognized.error());
        entry->setState(DictationStatus::failed);
        entry->setNote(DictationNote(DictationNote::Reason::described(description)));
        const bool saved = persist();
        logEvent(*state, entry, QStringLiteral("failed"), description);
        const QString detail = saved ? description : m_presenter->message();
        presentFailure(token, detail, entry->transcript(), saved ? std::optional(entry->id()) : std::nullopt,
                       QStringLiteral("Transcription failed"));
        m_events.endWork();
        co_return;
    }
    if (!carries(token)) {
        m_events.endWork();
        co_return;
    }
    state->setTiming(QStringLiteral("loadWaitSeconds"), roundedCents(recognized->loadWait));
    state->setTiming(QStringLiteral("transcribeSeconds"), roundedCents(recognized->seconds));
    for (const auto& [key, value] : EventLog::completeness(recognized->text, entry->duration()))
        state->setTiming(key, value);
    entry->setLanguage(recognized->language.code);
    SpeechLanguages::setLastUsed(recognized->language, m_defaults);
    if (state->chatID && state->environment.capabilities.grants.value(Grant::rememberSituations) && m_services.contexts)
        m_services.contexts->learnLanguage(recognized->language, *state->chatID);
    m_presenter->setLanguage(recognized->language, state->languages().size() > 1, token);
    co_await handleRecognition(entry, state, token, recognized->text, recognized->seconds);
    if (!self) co_return;
    m_events.endWork();
}

QCoro::Task<void> DictationModel::handleRecognition(HistoryEntryPtr entry, std::shared_ptr<RecordingState> state,
                                                    QUuid token, QString text, double seconds) {
    if (!carries(token)) co_return;
    const Language language = entry->language() ? Language::fromStored(*entry->language()) : Language::english;
    TranscriptCleanupPlan plan{state->cleanup.cleaner, state->resolved ? state->resolved->settings.form : std::nullopt,
                               state->cleanup.layout};
    entry->setLayoutFailure(std::nullopt);
    QPointer<DictationModel> self(this);
    std::function<void()> onCleaning = [self, token] {
        if (self) self->m_presenter->setCleaning(token);
    };
    const CleanedTranscript cleaned = co_await m_pipeline.clean(text, language, plan, onCleaning);
    if (!self) co_return;
    entry->setLayoutFailure(cleaned.layoutFailure ? std::optional(StoredJSON::string(cleaned.layoutFailure->json()))
                                                  : std::nullopt);
    if (plan.cleaner || plan.layout) {
        const QString label =
            plan.cleaner ? cleanupStepLabel(plan.cleaner->step()) : cleanupStepLabel(CleanupStep::layout);
        state->setTiming(QStringLiteral("cleanup"), label);
        state->setTiming(QStringLiteral("cleanupSeconds"), roundedCents(cleaned.seconds));
        qCInfo(Diagnostics::timing(), "%s took %.*f ms", qUtf8Printable(label), 0, cleaned.seconds * 1000.0);
    }
    if (!carries(token)) co_return;
    m_presenter->showFinal(cleaned.text, token);
    entry->setTranscript(text, cleaned.text, cleaned.steps,
                         cleaned.failure ? std::optional(StoredJSON::string(cleaned.failure->json())) : std::nullopt);
    entry->setProcessingSeconds(seconds);
    entry->setState(DictationStatus::recognized);
    if (!persist()) {
        presentSaveFailed(token, entry->transcript());
        co_return;
    }
    if (cleaned.text.trimmed().isEmpty()) {
        logEvent(*state, entry, QStringLiteral("noSpeech"));
        finishNoSpeech(entry, token);
        co_return;
    }
    std::optional<LanguageRules> fitting;
    if (state->resolved && state->resolved->settings.readsNearbyText) fitting = LanguageRules(language);
    co_await insertRecognized(cleaned.text, state, fitting, entry, token);
}

void DictationModel::finishNoSpeech(const HistoryEntryPtr& entry, const QUuid& token) {
    entry->setState(DictationStatus::noSpeech);
    entry->setNote(DictationNote(DictationNote::Reason::Kind::noSpeech));
    if (!persist()) {
        presentSaveFailed(token, entry->transcript());
        return;
    }
    DictationResult result{DictationResult::Kind::noSpeech, QString(), entry->id(),
                           QStringLiteral("No speech recognized"),
                           QStringLiteral("Your recording is in Dictations. Try speaking closer to the microphone.")};
    conclude(token, std::move(result), std::nullopt);
}

QCoro::Task<void> DictationModel::insertRecognized(QString text, std::shared_ptr<RecordingState> state,
                                                   std::optional<LanguageRules> fitting, HistoryEntryPtr entry,
                                                   QUuid token) {
    if (!carries(token)) co_return;
    const auto* target = std::get_if<InsertionTarget>(&state->destination);
    bool moved = false;
    if (target) {
        auto next = m_session;
        moved = next.inserting(token);
        if (moved) setSession(next);
    }
    if (moved) {
        const InsertionTarget destination = *target;
        entry->setState(DictationStatus::inserting);
        if (!persist()) {
            presentSaveFailed(token, entry->transcript());
            co_return;
        }
        m_presenter->present(DictationPresentation::Phase::inserting(), token, false, false,
                             QStringLiteral("Sending paste\u2026"));
        std::optional<EditWatcherAnchors> anchors;
        QPointer<DictationModel> self(this);
        if (state->environment.capabilities.availability(Requirements::editTracking).isAvailable())
            anchors = co_await m_services.insertion->anchors(destination);
        if (!self) co_return;
        std::function<bool()> canInsert = [self, state, token] {
            return self && state->insertionAllowed && self->carries(token);
        };
        const InsertionOutcome outcome = co_await m_services.insertion->insert(text, destination, fitting, canInsert);
        if (!self) co_return;
        if (outcome.kind == InsertionOutcome::Kind::pasteSent) {
            if (state->released) {
                const double pasteMs = std::round((m_clock.now() - *state->released) * 1000.0);
                state->setTiming(QStringLiteral("pasteMs"), pasteMs);
                qCInfo(Diagnostics::timing(),
                       "paste sent %.*f ms after release (%.*f s of audio, transcribed in %.*f s)", 0, pasteMs, 1,
                       entry->duration(), 2, entry->processingSeconds().value_or(0));
            }
            entry->setState(DictationStatus::pasteSent);
            entry->setNote(DictationNote(DictationNote::Reason::Kind::pasteSent, state->gaps));
            const auto& pasted = m_services.insertion->lastPasted();
            if (anchors && pasted) watchEdits(destination, *pasted, *anchors, entry->id());
        } else {
            entry->setState(DictationStatus::copyRequired);
            entry->setNote(
                DictationNote(outcome.reason.value_or(DictationNote::Reason::Kind::copyWhenReady), state->gaps));
        }
    } else {
        const DictationNote::Reason reason =
            target ? PasteUnavailable::unasked().reason : std::get<PasteUnavailable>(state->destination).reason;
        entry->setState(DictationStatus::copyRequired);
        entry->setNote(DictationNote(reason, state->gaps));
    }
    if (entry->state() == DictationStatus::copyRequired) {
        if (const auto note = entry->note()) {
            qCInfo(Diagnostics::accessibility(), "paste not sent app=%s: %s",
                   qUtf8Printable(entry->app().value_or(QStringLiteral("unknown"))), qUtf8Printable(note->text()));
        }
    }
    if (!persist()) {
        presentSaveFailed(token, entry->transcript());
        co_return;
    }
    const bool sent = entry->state() == DictationStatus::pasteSent;
    logEvent(*state, entry, sent ? QStringLiteral("pasteSent") : QStringLiteral("copyRequired"));
    DictationResult result =
        sent ? DictationResult{DictationResult::Kind::pasteSent, entry->transcript(), entry->id(),
                               QStringLiteral("Pasted"), QString()}
             : DictationResult{DictationResult::Kind::copyRequired, entry->transcript(), entry->id(),
                               QStringLiteral("Couldn\u2019t paste"), entry->detailText()};
    conclude(token, std::move(result), sent ? QStringLiteral("Paste sent") : QStringLiteral("Text ready to copy"));
}

void DictationModel::watchEdits(const InsertionTarget& destination, const QString& pasted,
                                const EditWatcherAnchors& anchors, const QUuid& entryID) {
    PastedSpan span{anchors.before, pasted, anchors.after};
    QPointer<DictationModel> self(this);
    m_services.insertion->watchEdits(destination, span, anchors, [self, pasted, entryID](std::optional<QString> final) {
        if (!self || !final || !PastedEdit::isEdited(pasted, *final)) return;
        self->recordEdit(entryID, pasted, *final);
    });
}

void DictationModel::recordEdit(const QUuid& entryID, const QString& pasted, const QString& final) {
    auto* history = store();
    if (!history) return;
    const auto found = history->entry(entryID);
    if (!found || !*found) return;
    (*found)->record(Feedback{Feedback::Signal::edited, pasted.trimmed(), final,
                              Feedback::secondsSinceReference(QDateTime::currentDateTimeUtc())});
    if (!persist()) return;
    refreshHistory(std::nullopt);
    if (editKept) editKept();
}

}  // namespace quillora
