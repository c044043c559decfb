#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "foundation/diagnostics.h"
#include "kit/history/history_store.h"

#include <QPointer>

#include <cmath>

namespace quillora {

QCoro::Task<DictationModel::Started> DictationModel::startCapture(QUuid id, std::shared_ptr<RecordingState> state,
                                                                  DictationResolver resolver) {
    const StartFailure cancelled{true, {}};
    // The model may be destroyed while the microphone opens; nothing of it is touched after that.
    const QPointer<DictationModel> self(this);
    if (!carries(id)) co_return std::unexpected(cancelled);
    if (state->practiceID) {
        const auto url = m_practice->prepareRecording(id, *state->practiceID, state->environment.mode);
        if (!url) co_return std::unexpected(cancelled);
        const double startInstant = m_clock.now();
        const auto started = co_await m_services.capture->start(CaptureActivity::practice(id), url->toLocalFile());
        if (!self) co_return std::unexpected(cancelled);
        if (!started) {
            co_return std::unexpected(StartFailure{isCancellation(started.error()), errorDescription(started.error())});
        }
        if (!carries(id)) co_return std::unexpected(cancelled);
        logMicrophoneStarted(*state, startInstant);
        co_return Started();
    }

    if (!store()) co_return std::unexpected(StartFailure{false, HistoryError::unavailable().errorDescription()});
    const QString file = recordingFile(id);
    const double startInstant = m_clock.now();
    const auto started = co_await m_services.capture->start(CaptureActivity::dictation(id), file);
    if (!self) co_return std::unexpected(cancelled);
    if (!started)
        co_return std::unexpected(StartFailure{isCancellation(started.error()), errorDescription(started.error())});
    if (!carries(id)) co_return std::unexpected(cancelled);
    logMicrophoneStarted(*state, startInstant);

    if (resolver.capabilities.paste().isAvailable()) {
        auto destination = co_await m_services.insertion->captureDestination();
        if (!self) co_return std::unexpected(cancelled);
        if (destination) {
            state->destination = std::move(*destination);
        } else {
            state->destination = destination.error();
        }
    } else {
        state->destination = PasteUnavailable{DictationNote::Reason::Kind::allowAccessibility};
    }
    if (!carries(id)) co_return std::unexpected(cancelled);

    auto* history = store();
    if (!history) co_return std::unexpected(StartFailure{false, HistoryError::unavailable().errorDescription()});
    auto created = history->create(id, HistoryKind::dictation);
    if (!created) co_return std::unexpected(StartFailure{false, created.error().errorDescription()});
    state->entry = *created;
    const auto front = m_services.apps ? m_services.apps->frontmost() : std::nullopt;
    if (front) state->entry->setApp(*front);

    auto resolution = std::make_shared<ContextResolution>(id, state, std::move(resolver), m_services, m_presenter.get(),
                                                          m_writingPicks, m_clock);
    state->context = resolution->start();
    m_presenter->showLanguages(*state, id);
    co_return Started();
}

void DictationModel::logMicrophoneStarted(RecordingState& state, double startInstant) {
    const double now = m_clock.now();
    const double sincePress = std::round((now - state.pressed) * 1000.0);
    const double starting = std::round((now - startInstant) * 1000.0);
    state.setTiming(QStringLiteral("microphoneStartMs"), sincePress);
    qCInfo(Diagnostics::timing(), "microphone started %.*f ms after the press (%.*f ms starting it)", 0, sincePress, 0,
           starting);
}

QCoro::Task<void> DictationModel::finishCaptured(std::shared_ptr<RecordingState> state, QUuid id, CaptureResult result,
                                                 double contextDeadline) {
    // What was heard serves the transcription below; past it, nothing.
    const auto endHearing = [this, state] { m_livePreview->stopHearing(*state); };
    if (!carries(id)) {
        endHearing();
        if (const auto entry = state->entry) {
            entry->setDuration(result.duration);
            if (result.error) {
                entry->setState(DictationStatus::failed);
                entry->setNote(DictationNote(DictationNote::Reason::described(*result.error)));
            }
            persist();
        }
        if (state->practiceID) m_practice->discard(id, *state->practiceID);
        co_return;
    }
    state->gaps = result.gaps;
    if (result.gaps > 0) state->setTiming(QStringLiteral("gaps"), result.gaps);
    const std::optional<QString> failure = result.error ? result.error : state->captureFailure;
    if (!failure) {
        const QPointer<DictationModel> self(this);
        co_await transcribe(state, id, result.duration, contextDeadline);
        if (self) endHearing();
        co_return;
    }
    endHearing();
    const HistoryEntryPtr entry = state->entry;
    bool saved = false;
    if (entry) {
        entry->setDuration(result.duration);
        entry->setState(DictationStatus::failed);
        entry->setNote(DictationNote(DictationNote::Reason::described(*failure)));
        saved = persist();
    }
    if (state->practiceID) m_practice->discard(id, *state->practiceID);
    logEvent(*state, entry, QStringLiteral("failed"), *failure);
    presentFailure(id, *failure, entry ? entry->transcript() : QString(),
                   saved && entry ? std::optional(entry->id()) : std::nullopt);
}

QCoro::Task<void> DictationModel::transcribe(std::shared_ptr<RecordingState> state, QUuid id, double duration,
                                             double contextDeadline) {
    if (state->practiceID) {
        co_await m_practice->finish(state, id, *state->practiceID, duration);
        co_return;
    }
    const HistoryEntryPtr entry = state->entry;
    if (!entry || !store()) {
        presentFailure(id, QStringLiteral("Dictations are unavailable."), QString());
        co_return;
    }
    const QString file = recordingFile(entry->id());
    entry->setDuration(duration);
    if (RecordingLimits::isTooShort(duration)) {
        entry->setState(DictationStatus::cancelled);
        entry->setNote(DictationNote(DictationNote::Reason::tooShort(state->environment.mode)));
        logEvent(*state, entry, QStringLiteral("tooShort"));
        const bool saved = persist();
        state->entry.reset();
        if (saved) {
            DictationResult result{DictationResult::Kind::tooShort, QString(), entry->id(),
                                   QString::fromUtf8(quickTapTitle), entry->detailText()};
            conclude(id, std::move(result), std::nullopt);
        } else {
            presentFailure(id, m_presenter->message(), entry->transcript());
        }
        co_return;
    }
    entry->setState(DictationStatus::transcribing);
    if (!persist()) {
        state->entry.reset();
        presentFailure(id, m_presenter->message(), entry->transcript());
        co_return;
    }
    m_presenter->present(DictationPresentation::Phase::transcribing(), id, false, false,
                         QString::fromUtf8(transcribingText));
    QList<Hint> hints;
    const QPointer<DictationModel> self(this);
    if (const auto gathering = state->context) hints = co_await gathering->hints(contextDeadline);
    if (!self || !carries(id)) co_return;
    bool nearby = false;
    for (const auto& hint : hints) {
        if (hint.kind == Hint::Kind::before || hint.kind == Hint::Kind::selected || hint.kind == Hint::Kind::after)
            nearby = true;
    }
    entry->setReadNearbyText(nearby);
    co_await recognize(entry, state, id, file, hints);
}

void DictationModel::receiveDraft(const QString& text, const QUuid& token) {
    if (carries(token)) m_presenter->updateDraft(text, token);
}

}  // namespace quillora
