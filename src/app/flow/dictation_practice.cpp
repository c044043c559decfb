#include "app/flow/dictation_practice.h"

#include "app/flow/dictation_presenter.h"
#include "app/flow/recording_state.h"
#include "kit/cleanup/transcription_pipeline.h"
#include "kit/dictation/dictation_session.h"

#include <QPointer>

namespace quillora {

DictationPractice::DictationPractice(Parts parts, const QString& directory, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_model(directory) {}

bool DictationPractice::carries(const QUuid& id) const { return m_parts.session->id() == id; }

void DictationPractice::endSession(const QUuid& id, bool failed) {
    m_parts.endSession(id, failed);
    m_parts.presenter->dismiss();
}

std::optional<QUrl> DictationPractice::prepareRecording(const QUuid& id, const QUuid& practiceID,
                                                        DictationTriggerMode mode) {
    auto* files = m_model.files();
    if (!files || !files->accepts(practiceID)) return std::nullopt;
    const QUrl url = files->audioURL(id);
    m_model.setAudio(PracticeModel::Audio{id, url});
    files->pin(id);
    m_model.setText(QString());
    m_model.setMessage(DictationTriggerTexts::listening(mode, true));
    return url;
}

void DictationPractice::recordingFailed(const QString& description) {
    m_model.setAudio(std::nullopt);
    m_model.setMessage(QStringLiteral("Couldn\u2019t record: ") + description);
}

void DictationPractice::cancelled() {
    if (!m_model.running()) return;
    m_model.setText(QString());
    m_model.setMessage(QString::fromUtf8(PracticeModel::cancelledText));
}

QCoro::Task<void> DictationPractice::finish(std::shared_ptr<RecordingState> state, QUuid id, QUuid practiceID,
                                            double duration) {
    auto& practice = m_model;
    auto& presenter = *m_parts.presenter;
    const auto audio = practice.takeAudio(id);
    if (!audio) {
        endSession(id, true);
        co_return;
    }
    if (RecordingLimits::isTooShort(duration)) {
        const QString detail = DictationTriggerTexts::tooShort(state->environment.mode);
        practice.discard(id, practiceID);
        practice.setMessage(detail);
        m_parts.tooShort(id, detail);
        co_return;
    }
    if (auto* files = practice.files()) files->pin(id);
    practice.setMessage(QString::fromUtf8(PracticeModel::transcribingText));
    presenter.present(DictationPresentation::Phase::transcribing(), id, false, false);
    QPointer<DictationPractice> self(this);
    SpeechTranscribing::OnUpdate onDraft = [self, id](const QString& draft) {
        if (self && self->carries(id)) self->m_parts.presenter->updateDraft(draft, id);
    };
    const auto recognized = co_await m_parts.pipeline->recognize(audio->toLocalFile(), state->languages(), {}, onDraft);
    if (!self) co_return;
    const auto stillCurrent = [&] { return carries(id) && practice.files() && practice.files()->accepts(practiceID); };
    if (!recognized) {
        if (stillCurrent()) {
            practice.setAudio(std::nullopt);
            const QString description = std::holds_alternative<TranscriptionError>(recognized.error())
                                            ? std::get<TranscriptionError>(recognized.error()).errorDescription()
                                            : QString();
            practice.setMessage(QStringLiteral("Practice failed: ") + description);
            endSession(id, true);
        }
        practice.discard(id, practiceID);
        co_return;
    }
    TranscriptCleanupPlan plan{state->cleanup.cleaner, std::nullopt, nullptr};
    std::function<void()> onCleaning = [self, id] {
        if (self) self->m_parts.presenter->setCleaning(id);
    };
    const CleanedTranscript cleaned =
        co_await m_parts.pipeline->clean(recognized->text, recognized->language, plan, onCleaning);
    if (!self) co_return;
    if (stillCurrent()) {
        practice.finished(id, practiceID, cleaned.text);
        endSession(id, false);
    }
    practice.discard(id, practiceID);
}

}  // namespace quillora
