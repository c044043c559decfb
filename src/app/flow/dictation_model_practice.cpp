#include "app/flow/dictation_model.h"

#include <QPointer>

namespace quillora {

QCoro::Task<void> DictationModel::finishPractice(std::shared_ptr<RecordingState> state, QUuid id, QUuid practiceID,
                                                 double duration) {
    auto& practice = *m_practice;
    const auto audio = practice.takeAudio(id);
    if (!audio) {
        auto next = m_session;
        next.finish(id, true);
        setSession(next);
        m_presenter->dismiss();
        co_return;
    }
    if (RecordingLimits::isTooShort(duration)) {
        const QString detail = DictationTriggerTexts::tooShort(state->environment.mode);
        practice.discard(id, practiceID);
        practice.setMessage(detail);
        conclude(id,
                 DictationResult{DictationResult::Kind::tooShort, QString(), std::nullopt,
                                 QString::fromUtf8(quickTapTitle), detail},
                 std::nullopt);
        co_return;
    }
    if (auto* files = practice.files()) files->pin(id);
    practice.setMessage(QString::fromUtf8(PracticeModel::transcribingText));
    m_presenter->present(DictationPresentation::Phase::transcribing(), id, false, false);
    QPointer<DictationModel> self(this);
    SpeechTranscribing::OnUpdate onDraft = [self, id](const QString& draft) {
        if (self) self->receiveDraft(draft, id);
    };
    const auto recognized = co_await m_pipeline.recognize(audio->toLocalFile(), state->languages(), {}, onDraft);
    if (!self) co_return;
    const auto stillCurrent = [&] { return carries(id) && practice.files() && practice.files()->accepts(practiceID); };
    if (!recognized) {
        if (stillCurrent()) {
            practice.setAudio(std::nullopt);
            const QString description = std::holds_alternative<TranscriptionError>(recognized.error())
                                            ? std::get<TranscriptionError>(recognized.error()).errorDescription()
                                            : QString();
            practice.setMessage(QStringLiteral("Practice failed: ") + description);
            auto next = m_session;
            next.finish(id, true);
            setSession(next);
            m_presenter->dismiss();
        }
        practice.discard(id, practiceID);
        co_return;
    }
    TranscriptCleanupPlan plan{state->cleanup.cleaner, std::nullopt, nullptr};
    std::function<void()> onCleaning = [self, id] {
        if (self) self->m_presenter->setCleaning(id);
    };
    const CleanedTranscript cleaned =
        co_await m_pipeline.clean(recognized->text, recognized->language, plan, onCleaning);
    if (!self) co_return;
    if (stillCurrent()) {
        practice.finished(id, practiceID, cleaned.text);
        auto next = m_session;
        next.finish(id, false);
        setSession(next);
        m_presenter->dismiss();
    }
    practice.discard(id, practiceID);
}

}  // namespace quillora
