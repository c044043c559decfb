#pragma once

#include "kit/cleanup/hint.h"
#include "kit/cleanup/transcription_pipeline.h"
#include "kit/dictation/language.h"
#include "kit/history/history_entry.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillora {

class HistoryStore;

// How one queued recording is transcribed; made by the owner once per run.
struct TranscriptionJob {
    QList<Language> languages;
    QList<Hint> hints;
    TranscriptCleanupPlan plan;
    // Lets go of what the job holds; called exactly once per run, when the run's task ends.
    std::function<void()> release = [] {};
};

// Transcribes queued recordings in the background, one at a time, the oldest first, part by part:
// every finished part is saved into its entry at once, so a stopped run loses only the part in
// progress and the next run continues after the last saved one. Pausing yields to a dictation.
// Main thread.
class TranscriptionQueue : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUuid current READ currentID NOTIFY currentChanged)
    Q_PROPERTY(double secondsDone READ secondsDone NOTIFY secondsDoneChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)

public:
    using StoreFunction = std::function<HistoryStore*()>;
    using JobFunction = std::function<TranscriptionJob(const HistoryEntry&)>;
    using CanRun = std::function<bool()>;

    static constexpr int searchLimit = 1000;

    TranscriptionQueue(StoreFunction store, TranscriptionPipeline pipeline, JobFunction job, CanRun canRun,
                       QObject* parent = nullptr);
    ~TranscriptionQueue() override;

    // Called after a run starts, after each saved segment, after a run ends and after a cancellation.
    std::function<void()> changed = [] {};

    [[nodiscard]] const std::optional<QUuid>& current() const { return m_current; }
    [[nodiscard]] QUuid currentID() const { return m_current.value_or(QUuid()); }
    [[nodiscard]] double secondsDone() const { return m_secondsDone; }
    [[nodiscard]] bool isRunning() const { return m_running.has_value(); }
    [[nodiscard]] bool paused() const { return m_paused; }

    void resume();
    void pause();
    void cancel(const QUuid& id);
    QCoro::Task<void> waitForCurrent();

    // The oldest of the 1000 newest queued recordings; none when there is none or the query fails.
    [[nodiscard]] static HistoryEntryPtr next(HistoryStore& store);
    // The note of a recording whose transcript could not be saved.
    [[nodiscard]] static QString unsavedText(const QString& reason);

Q_SIGNALS:
    void currentChanged();
    void secondsDoneChanged();
    void runningChanged();
    void pausedChanged();

private:
    enum class EndKind { finished, interrupted, failed };
    struct End {
        EndKind kind = EndKind::finished;
        QString error;
    };
    struct Running {
        std::stop_source stop;
        QFuture<void> done;
    };

    void start(const HistoryEntryPtr& entry, HistoryStore& store);
    void unsaved(const HistoryEntryPtr& entry, HistoryStore& store, const QString& reason);
    void saved(const TranscriptSegment& segment, const QUuid& id);
    void ended(const QUuid& id, const End& end);
    void setCurrent(const std::optional<QUuid>& id);
    void setSecondsDone(double seconds);
    void setPaused(bool paused);
    static QCoro::Task<void> run(QPointer<TranscriptionQueue> queue, QUuid id, QString file, double resume,
                                 TranscriptionJob job, std::stop_token stop);

    StoreFunction m_store;
    TranscriptionPipeline m_pipeline;
    JobFunction m_job;
    CanRun m_canRun;
    std::optional<QUuid> m_current;
    double m_secondsDone = 0;
    std::optional<Running> m_running;
    bool m_paused = false;
    // Why the running recording's last part could not be saved; its run then ends failed.
    std::optional<QString> m_unsaved;
};

}  // namespace quillora
