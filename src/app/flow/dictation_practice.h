#pragma once

#include "app/flow/practice_model.h"
#include "kit/dictation/dictation_trigger.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quillora {

class DictationPresenter;
class DictationSession;
class RecordingState;
class TranscriptionPipeline;

// The Setup page's practice run of a dictation: it records into the practice session's files, not
// the history, and its recognised and cleaned text goes to the practice page. A step that resumes
// after a wait changes the page and the session only while the session still carries the run's
// dictation and the practice session still accepts it. Main thread.
class DictationPractice : public QObject {
    Q_OBJECT

public:
    // Each must be set and outlive the practice.
    struct Parts {
        const DictationSession* session = nullptr;
        DictationPresenter* presenter = nullptr;
        const TranscriptionPipeline* pipeline = nullptr;
        // Ends the session's dictation, failed or not.
        std::function<void(const QUuid&, bool failed)> endSession;
        // A run too short to recognise: shown as a quick tap with `detail`, ending the session's dictation.
        std::function<void(const QUuid&, const QString& detail)> tooShort;
    };

    DictationPractice(Parts parts, const QString& directory, QObject* parent = nullptr);

    [[nodiscard]] PracticeModel& model() { return m_model; }
    [[nodiscard]] const PracticeModel& model() const { return m_model; }

    // Where the run records, once the practice session accepted it; none when it no longer does.
    std::optional<QUrl> prepareRecording(const QUuid& id, const QUuid& practiceID, DictationTriggerMode mode);
    void recordingFailed(const QString& description);
    // A running practice says it was cancelled.
    void cancelled();
    void discard(const QUuid& id, const QUuid& practiceID) { m_model.discard(id, practiceID); }
    // The run's recording is recognised and cleaned, and the text shown on the practice page.
    QCoro::Task<void> finish(std::shared_ptr<RecordingState> state, QUuid id, QUuid practiceID, double duration);

private:
    [[nodiscard]] bool carries(const QUuid& id) const;
    void endSession(const QUuid& id, bool failed);

    Parts m_parts;
    PracticeModel m_model;
};

}  // namespace quillora
