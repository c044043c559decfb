#pragma once

#include "context/learning/learn_error.h"
#include "context/learning/learner_state.h"
#include "context/learning/term_replay.h"
#include "foundation/uptime_clock.h"
#include "kit/dictation/capabilities.h"
#include "kit/history/feedback.h"
#include "kit/history/history_entry.h"
#include "kit/recognition/speech_recognizing.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillora {

class ContextsModel;
class Defaults;
class EverywhereSettings;
class HistoryStore;

// The background term learner. After 300 s without a key press, launch or kept edit it walks the
// dictations whose pasted text the user corrected, recognises each one's recording again with
// every candidate term as a hint, and adds the terms that help and harm nothing. It gives way to
// every dictation: the busy test runs before each re-recognition. Main thread. The owner keeps the
// job for the application's life; a pending wait lets go of it, a run under way does not.
class LearnerJob : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY waitingChanged)
public:
    // The learner's view of the rest of the application.
    struct Host {
        std::shared_ptr<SpeechRecognizing> speech;
        std::function<Capabilities()> capabilities;
        // A dictation, other work or the transcription queue is busy.
        std::function<bool()> busy;
        // The terms a run learned, in order.
        std::function<void(const QStringList&)> learned;
        std::function<bool(const QString&)> isWord = &LearnerJob::isWord;
        std::function<bool()> rested = &LearnerJob::rested;
    };

    // The open history store, or none.
    using History = std::function<HistoryStore*()>;

    static constexpr std::chrono::seconds idle{300};
    // Comparison dictations are taken from this many newest dictations, and at most `othersKept`.
    static constexpr int othersFetched = 60;
    static constexpr int othersKept = 10;

    LearnerJob(Defaults& defaults, History history, ContextsModel& contexts, EverywhereSettings& everywhere, Host host,
               UptimeClock clock = UptimeClock(), QObject* parent = nullptr);
    ~LearnerJob() override;

    [[nodiscard]] const LearnerState& state() const { return m_state; }
    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] bool waiting() const { return m_waiting; }

    // Restarts the idle wait; a run under way is cancelled at its next re-recognition.
    void touch();
    // One learning run; started by the idle wait.
    QCoro::Task<void> run();
    // Adds a held-back term after all.
    void learnAnyway(const LearnerEvent& event);
    // Lets the learner add the term again.
    void allowAgain(const QString& term);

    // Ordinary English words, for the candidate reader.
    [[nodiscard]] static bool isWord(const QString& text);
    // Not in power-saver mode and not thermally stressed.
    [[nodiscard]] static bool rested();

Q_SIGNALS:
    void stateChanged();
    void runningChanged();
    void waitingChanged();

private:
    // What one edit gave. `unread` leaves the edit for a later run: a placement was refused.
    struct Learned {
        QStringList terms;
        QList<LearnerEvent> events;
        bool unread = false;
    };

    static QCoro::Task<void> waitThenRun(QPointer<LearnerJob> job, UptimeClock clock, std::stop_token stop);
    QCoro::Task<void> runIn(std::stop_token stop);
    QCoro::Task<std::expected<Learned, LearnError>> learn(HistoryEntryPtr entry, Feedback edit, HistoryStore* store,
                                                          std::stop_token stop);
    QCoro::Task<std::expected<QString, LearnError>> replay(QUuid id, QStringList hints, HistoryStore* store,
                                                           std::stop_token stop);
    [[nodiscard]] std::expected<QList<QUuid>, LearnError> others(const HistoryEntry& entry, const QString& heard,
                                                                 HistoryStore& store) const;
    // None when the contexts refuse changes.
    std::optional<TermPlacement> add(const Term& term, const QList<QUuid>& contexts);
    void replace(const LearnerEvent& event, const std::optional<LearnerEvent>& replacement);

    void changeState(const std::function<void(LearnerState&)>& change);
    void setRunning(bool running);
    void setWaiting(bool waiting);

    Defaults& m_defaults;
    History m_history;
    ContextsModel& m_contexts;
    EverywhereSettings& m_everywhere;
    Host m_host;
    UptimeClock m_clock;
    LearnerState m_state;
    bool m_running = false;
    bool m_waiting = false;
    std::optional<std::stop_source> m_wait;
    // Per run: each entry's recognition without added hints.
    QHash<QUuid, QString> m_unchanged;
};

}  // namespace quillora
