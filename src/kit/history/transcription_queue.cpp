#include "kit/history/transcription_queue.h"

#include "kit/history/history_store.h"
#include "kit/recognition/sparse_transcript.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPromise>

#include <utility>

namespace quillora {

TranscriptionQueue::TranscriptionQueue(StoreFunction store, TranscriptionPipeline pipeline, JobFunction job,
                                       CanRun canRun, QObject* parent)
    : QObject(parent),
      m_store(std::move(store)),
      m_pipeline(std::move(pipeline)),
      m_job(std::move(job)),
      m_canRun(std::move(canRun)) {}

TranscriptionQueue::~TranscriptionQueue() {
    if (m_running) m_running->stop.request_stop();
}

void TranscriptionQueue::setCurrent(const std::optional<QUuid>& id) {
    if (m_current == id) return;
    m_current = id;
    Q_EMIT currentChanged();
}

void TranscriptionQueue::setSecondsDone(double seconds) {
    if (m_secondsDone == seconds) return;
    m_secondsDone = seconds;
    Q_EMIT secondsDoneChanged();
}

void TranscriptionQueue::setPaused(bool paused) {
    if (m_paused == paused) return;
    m_paused = paused;
    Q_EMIT pausedChanged();
}

void TranscriptionQueue::resume() {
    setPaused(false);
    if (m_running) return;
    if (!m_canRun || !m_canRun()) return;
    auto* store = m_store ? m_store() : nullptr;
    if (!store) return;
    if (const auto entry = next(*store)) start(entry, *store);
}

void TranscriptionQueue::pause() {
    setPaused(true);
    if (m_running) m_running->stop.request_stop();
}

HistoryEntryPtr TranscriptionQueue::next(HistoryStore& store) {
    HistoryFilter filter;
    filter.kind = HistoryKind::recording;
    filter.states = std::set<DictationStatus>{DictationStatus::queued};
    const auto found = store.entries(searchLimit, QString(), filter, 0);
    if (!found || found->empty()) return nullptr;
    HistoryEntryPtr oldest;
    for (const auto& entry : *found) {
        // Listed newest first: a strictly earlier one wins, so among equals the first listed stays.
        if (!oldest || entry->timestamp() < oldest->timestamp()) oldest = entry;
    }
    return oldest;
}

QString TranscriptionQueue::unsavedText(const QString& reason) {
    return QStringLiteral("Couldn’t save the transcript: ") + reason;
}

// What could not be kept is dropped, so the entry shows what the disk holds, and it says why. That
// note may not reach the disk either; it goes with the next save that does.
void TranscriptionQueue::unsaved(const HistoryEntryPtr& entry, HistoryStore& store, const QString& reason) {
    store.context().revert(entry);
    entry->setState(DictationStatus::failed);
    entry->setDetail(DictationNote(DictationNote::Reason::described(unsavedText(reason))).stored());
    (void)store.save();
}

void TranscriptionQueue::start(const HistoryEntryPtr& entry, HistoryStore& store) {
    const QUuid id = entry->id();
    TranscriptionJob job = m_job ? m_job(*entry) : TranscriptionJob{};
    const auto segments = entry->segments();
    const double resumePoint = segments.empty() ? 0 : segments.back().end;
    entry->setState(DictationStatus::transcribing);
    if (const auto saved = store.save(); !saved) {
        // Nothing is transcribed that could not be kept.
        unsaved(entry, store, saved.error().errorDescription());
        if (job.release) job.release();
        changed();
        return;
    }
    setCurrent(id);
    setSecondsDone(resumePoint);
    changed();
    const QString file = store.audioURL(id);

    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    m_running = Running{{}, promise->future()};
    Q_EMIT runningChanged();
    const auto stop = m_running->stop.get_token();
    QPointer<TranscriptionQueue> queue(this);
    // The task begins on a later turn of the event loop and holds the queue weakly until then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [queue, id, file, resumePoint, job = std::move(job), stop, promise]() mutable {
            auto body = [](QPointer<TranscriptionQueue> queue, QUuid id, QString file, double resumePoint,
                           TranscriptionJob job, std::stop_token stop,
                           std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<void> {
                co_await run(queue, id, file, resumePoint, std::move(job), stop);
                promise->finish();
            };
            body(queue, id, file, resumePoint, std::move(job), stop, promise);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> TranscriptionQueue::run(QPointer<TranscriptionQueue> queue, QUuid id, QString file, double resume,
                                          TranscriptionJob job, std::stop_token stop) {
    if (!queue) {
        if (job.release) job.release();
        co_return;
    }
    TranscriptionPipeline::OnSegment onSegment = [queue, id](TranscriptSegment segment) -> QCoro::Task<void> {
        if (queue) queue->saved(segment, id);
        co_return;
    };
    const auto result =
        co_await queue->m_pipeline.transcribeLong(file, resume, job.languages, job.hints, job.plan, onSegment, stop);
    End end;
    if (result) {
        end.kind = EndKind::finished;
    } else if (std::holds_alternative<Cancellation>(result.error())) {
        end.kind = EndKind::interrupted;
    } else {
        end.kind = EndKind::failed;
        end.error = std::get<TranscriptionError>(result.error()).errorDescription();
    }
    if (queue) queue->ended(id, end);
    if (job.release) job.release();
}

void TranscriptionQueue::saved(const TranscriptSegment& segment, const QUuid& id) {
    auto* store = m_store ? m_store() : nullptr;
    if (!store) return;
    const auto found = store->entry(id);
    if (!found || !*found) return;
    const auto& entry = *found;
    if (entry->state() != DictationStatus::transcribing || m_unsaved) return;
    auto segments = entry->segments();
    segments.push_back(segment);
    entry->setSegments(segments);
    QStringList texts;
    for (const auto& part : segments)
        if (!part.text.isEmpty()) texts.append(part.text);
    entry->setTranscript(SparseTranscript::joined(texts));
    if (const auto saved = store->save(); !saved) {
        // The text shown is the text kept: the part is dropped and the run ends failed.
        store->context().revert(entry);
        m_unsaved = saved.error().errorDescription();
        if (m_running) m_running->stop.request_stop();
        return;
    }
    setSecondsDone(segment.end);
    changed();
}

void TranscriptionQueue::ended(const QUuid& id, const End& end) {
    m_running.reset();
    Q_EMIT runningChanged();
    setCurrent(std::nullopt);
    std::optional<QString> unsavedReason = std::exchange(m_unsaved, std::nullopt);
    auto* store = m_store ? m_store() : nullptr;
    if (store) {
        const auto found = store->entry(id);
        if (found && *found && (*found)->state() == DictationStatus::transcribing) {
            const auto& entry = *found;
            if (unsavedReason) {
                unsaved(entry, *store, *unsavedReason);
            } else {
                switch (end.kind) {
                case EndKind::finished:
                    entry->setState(DictationStatus::transcribed);
                    entry->setDetail(QString());
                    break;
                case EndKind::interrupted: entry->setState(DictationStatus::queued); break;
                case EndKind::failed:
                    entry->setState(DictationStatus::failed);
                    entry->setDetail(DictationNote(DictationNote::Reason::described(end.error)).stored());
                    break;
                }
                if (const auto saved = store->save(); !saved) {
                    unsavedReason = saved.error().errorDescription();
                    unsaved(entry, *store, *unsavedReason);
                }
            }
        }
    }
    changed();
    // A store that can't keep what is done would only fail the next recording too.
    if (!m_paused && !unsavedReason) resume();
}

void TranscriptionQueue::cancel(const QUuid& id) {
    auto* store = m_store ? m_store() : nullptr;
    if (!store) return;
    const auto found = store->entry(id);
    if (!found || !*found) return;
    if (m_current == id && m_running) m_running->stop.request_stop();
    const auto& entry = *found;
    entry->setState(DictationStatus::cancelled);
    entry->setDetail(DictationNote(DictationNote::Reason::Kind::cancelled).stored());
    (void)store->save();
    changed();
}

QCoro::Task<void> TranscriptionQueue::waitForCurrent() {
    if (!m_running) co_return;
    const QFuture<void> done = m_running->done;
    co_await done;
}

}  // namespace quillora
