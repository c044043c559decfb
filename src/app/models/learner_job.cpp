#include "app/models/learner_job.h"

#include "app/models/everywhere_settings.h"
#include "app/models/rested.h"
#include "context/contexts/context_gathering.h"
#include "context/contexts/dictation_resolver.h"
#include "context/contexts_model.h"
#include "context/learning/english_words.h"
#include "context/learning/term_candidates.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "kit/cleanup/everywhere.h"
#include "kit/cleanup/transcription_pipeline.h"
#include "kit/common/unicode_text.h"
#include "kit/dictation/dictation_status.h"
#include "kit/history/history_filter.h"
#include "kit/history/history_store.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>

namespace quillora {

namespace {

QList<QUuid> contextIDs(const HistoryEntry& entry) {
    QList<QUuid> ids;
    if (const auto stored = entry.contextIDs())
        for (const QUuid& id : *stored) ids.append(id);
    return ids;
}

std::optional<Feedback> editOf(const HistoryEntry& entry) {
    for (const Feedback& record : entry.feedbackRecords())
        if (record.signal == Feedback::Signal::edited) return record;
    return std::nullopt;
}

LearnError failed(const HistoryError& error) { return LearnError::failed(error.errorDescription()); }

LearnError failed(const TranscriptionFailure& failure) {
    if (std::holds_alternative<Cancellation>(failure)) return LearnError::cancelled();
    return LearnError::failed(std::get<TranscriptionError>(failure).errorDescription());
}

// The entry was deleted while the learner worked on it.
LearnError missingEntry() { return LearnError::failed(QStringLiteral("The dictation is no longer in your history.")); }

// The part of a mark before "@" names the entry it was made for.
std::optional<QUuid> markedEntry(const QString& mark) {
    const qsizetype at = mark.indexOf(u'@');
    const QUuid id(QStringView(mark).first(at < 0 ? mark.size() : at));
    if (id.isNull()) return std::nullopt;
    return id;
}

}  // namespace

LearnerJob::LearnerJob(Defaults& defaults, History history, ContextsModel& contexts, EverywhereSettings& everywhere,
                       Host host, UptimeClock clock, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_history(std::move(history)),
      m_contexts(contexts),
      m_everywhere(everywhere),
      m_host(std::move(host)),
      m_clock(std::move(clock)),
      m_state(defaults) {}

LearnerJob::~LearnerJob() {
    if (m_wait) m_wait->request_stop();
}

bool LearnerJob::isWord(const QString& text) { return EnglishWords::isWord(text); }

bool LearnerJob::rested() { return Rested::rested(); }

void LearnerJob::touch() {
    if (m_wait) m_wait->request_stop();
    m_wait.emplace();
    setWaiting(true);
    waitThenRun(QPointer(this), m_clock, m_wait->get_token());
}

QCoro::Task<void> LearnerJob::waitThenRun(QPointer<LearnerJob> job, UptimeClock clock, std::stop_token stop) {
    const auto idleWait = std::chrono::duration<double>(idle);
    co_await clock.sleepAsync(idleWait, stop);
    if (stop.stop_requested() || !job) co_return;
    job->setWaiting(false);
    co_await job->runIn(stop);
}

QCoro::Task<void> LearnerJob::run() { return runIn({}); }

QCoro::Task<void> LearnerJob::runIn(std::stop_token stop) {
    if (m_running) co_return;
    if (!m_host.capabilities().availability(Requirements::learning).isAvailable()) co_return;
    HistoryStore* store = m_history ? m_history() : nullptr;
    if (!store) co_return;
    auto fetched = store->edited();
    if (!fetched) co_return;
    if (m_host.busy() || !m_host.speech->ready() || !m_host.rested()) {
        touch();
        co_return;
    }
    const std::vector<HistoryEntryPtr> edited = std::move(*fetched);
    setRunning(true);

    m_contexts.flushPendingSave();
    changeState([&](LearnerState& state) {
        state.noticeRemoved(m_contexts.store(), Everywhere::storedVocabulary(m_defaults));
        state.read.removeIf([&](const QString& mark) {
            const auto id = markedEntry(mark);
            return !id || std::none_of(edited.begin(), edited.end(),
                                       [&](const HistoryEntryPtr& entry) { return entry->id() == *id; });
        });
    });

    LearnerRun record(QDateTime::currentDateTimeUtc(), {});
    QStringList learnedTerms;
    m_unchanged.clear();
    bool stopped = false;
    // Oldest first.
    for (auto it = edited.rbegin(); it != edited.rend() && !stopped; ++it) {
        const HistoryEntryPtr entry = *it;
        const auto edit = editOf(*entry);
        if (!edit) continue;
        const QString mark = LearnerState::mark(entry->id(), *edit);
        if (m_state.read.contains(mark)) continue;
        if (!store->hasAudio(entry->id())) {
            changeState([&](LearnerState& state) { state.read.insert(mark); });
            continue;
        }
        const auto learned = co_await learn(entry, *edit, store, stop);
        if (learned) {
            learnedTerms += learned->terms;
            record.events += learned->events;
            if (!learned->unread) changeState([&](LearnerState& state) { state.read.insert(mark); });
        } else if (learned.error().stopsRun()) {
            // A dictation started, or the run was cancelled: this entry is read again later.
            stopped = true;
        } else {
            qCInfo(Diagnostics::contexts()).noquote() << QStringLiteral("Couldn’t learn from an edit: %1")
                                                             .arg(Diagnostics::redacted(learned.error().description));
            changeState([&](LearnerState& state) { state.read.insert(mark); });
        }
    }

    m_unchanged.clear();
    changeState([&](LearnerState& state) { state.record(record); });
    m_state.save(m_defaults);
    if (!learnedTerms.isEmpty() && m_host.learned) m_host.learned(learnedTerms);
    if (stopped) touch();
    setRunning(false);
}

QCoro::Task<std::expected<LearnerJob::Learned, LearnError>> LearnerJob::learn(HistoryEntryPtr entry, Feedback edit,
                                                                              HistoryStore* store,
                                                                              std::stop_token stop) {
    const QUuid id = entry->id();
    const QList<QUuid> contexts = contextIDs(*entry);
    const TermReading reading = TermCandidates::read(edit.did, edit.wanted, m_host.isWord);

    Learned learned;
    for (const TermSkipped& skipped : reading.skipped) {
        LearnerEvent event;
        event.kind = LearnerEvent::Kind::skipped;
        event.text = skipped.text.isEmpty() ? entry->app().value_or(QString()) : skipped.text;
        event.dictation = id;
        event.reason = skipped.reason;
        learned.events.append(event);
    }
    const qsizetype skippedEvents = learned.events.size();

    for (const TermCandidate& candidate : reading.candidates) {
        const QString lowered = UnicodeText::toLower(candidate.text, QString());
        if (m_state.declined.contains(lowered)) continue;
        {
            ContextStore dryRun = m_contexts.store();
            QList<Term> everywhere = Everywhere::storedVocabulary(m_defaults);
            if (dryRun.learn(Term(candidate.text), contexts, everywhere) == TermPlacement::known()) continue;
        }
        const auto comparisons = others(*entry, candidate.heard, *store);
        if (!comparisons) co_return std::unexpected(comparisons.error());

        TermReplay::Replay replaying = [this, store, stop](QUuid entryID, QStringList hints) {
            return replay(entryID, std::move(hints), store, stop);
        };
        const auto verdict = co_await TermReplay::judge(candidate.text, id, *comparisons, std::move(replaying));
        if (!verdict) co_return std::unexpected(verdict.error());

        LearnerEvent event;
        event.text = candidate.text;
        event.heard = candidate.heard;
        event.dictation = id;
        if (verdict->damages()) {
            changeState([&](LearnerState& state) { state.declined.insert(lowered); });
            event.kind = LearnerEvent::Kind::heldBack;
            event.changed = verdict->changed;
            event.others = verdict->others;
            learned.events.append(event);
            continue;
        }
        const Term term(candidate.text,
                        TermLearned{QDateTime::currentDateTimeUtc(), candidate.heard, id, verdict->fixed, true});
        const auto placement = add(term, contexts);
        if (!placement) {
            // The contexts refuse changes: nothing was learned, so the edit stays unread. Its
            // skipped changes are recorded once it is read.
            learned.events.remove(0, skippedEvents);
            learned.unread = true;
            co_return learned;
        }
        changeState([&](LearnerState& state) { state.add(candidate.text, *placement); });
        if (*placement == TermPlacement::known()) continue;
        learned.terms.append(candidate.text);
        event.kind = LearnerEvent::Kind::learned;
        event.context = placement->contextID();
        learned.events.append(event);
    }
    co_return learned;
}

QCoro::Task<std::expected<QString, LearnError>> LearnerJob::replay(QUuid id, QStringList hints, HistoryStore* store,
                                                                   std::stop_token stop) {
    if (hints.isEmpty()) {
        if (const auto kept = m_unchanged.find(id); kept != m_unchanged.end()) co_return *kept;
    }
    if (m_host.busy()) co_return std::unexpected(LearnError::interrupted());
    if (stop.stop_requested()) co_return std::unexpected(LearnError::cancelled());
    const auto fetched = store->entry(id);
    if (!fetched) co_return std::unexpected(failed(fetched.error()));
    const HistoryEntryPtr entry = *fetched;
    if (!entry) co_return std::unexpected(missingEntry());

    DictationResolver resolver(m_defaults, m_host.capabilities());
    std::optional<Language> language;
    if (const auto code = entry->language()) language = Language::fromStored(*code);
    Resolved resolved = resolver.retry(contextIDs(*entry), language);
    resolved.settings.vocabulary = hints + resolved.settings.vocabulary;
    const auto gathering = ContextRecipe::retry(resolved.settings).start();
    const QList<Hint> gathered = co_await gathering->hints(std::nullopt);

    const TranscriptionPipeline pipeline(m_host.speech);
    const QString recording = store->audioURL(id);
    const SpeechTranscribing::OnUpdate ignoreDrafts = [](const QString&) {};
    const auto recognized =
        co_await pipeline.recognize(recording, resolved.settings.languages, gathered, ignoreDrafts, stop);
    if (!recognized) co_return std::unexpected(failed(recognized.error()));
    if (hints.isEmpty()) m_unchanged.insert(id, recognized->text);
    co_return recognized->text;
}

std::expected<QList<QUuid>, LearnError> LearnerJob::others(const HistoryEntry& entry, const QString& heard,
                                                           HistoryStore& store) const {
    const auto newest = store.entries(othersFetched, QString(), HistoryFilter::all(), 0);
    if (!newest) return std::unexpected(failed(newest.error()));
    const auto language = entry.language();
    QList<QUuid> hearing;
    QList<QUuid> rest;
    for (const HistoryEntryPtr& other : *newest) {
        if (other->id() == entry.id() || other->state() != DictationStatus::pasteSent) continue;
        if (other->language() != language || !store.hasAudio(other->id())) continue;
        (other->transcript().contains(heard, Qt::CaseInsensitive) ? hearing : rest).append(other->id());
    }
    return (hearing + rest).first(std::min<qsizetype>(othersKept, hearing.size() + rest.size()));
}

std::optional<TermPlacement> LearnerJob::add(const Term& term, const QList<QUuid>& contexts) {
    QList<Term> everywhere = Everywhere::storedVocabulary(m_defaults);
    const auto placement = m_contexts.learn(term, contexts, everywhere);
    if (placement == TermPlacement::everywhere()) {
        Everywhere::setVocabulary(everywhere, m_defaults);
        m_everywhere.setVocabulary(Everywhere::typedVocabulary(m_defaults));
    }
    return placement;
}

void LearnerJob::replace(const LearnerEvent& event, const std::optional<LearnerEvent>& replacement) {
    changeState([&](LearnerState& state) {
        for (LearnerRun& run : state.runs) {
            const qsizetype at = run.events.indexOf(event);
            if (at < 0) continue;
            if (replacement)
                run.events[at] = *replacement;
            else
                run.events.removeAt(at);
            return;
        }
    });
}

void LearnerJob::learnAnyway(const LearnerEvent& event) {
    if (event.kind != LearnerEvent::Kind::heldBack || !event.dictation) return;
    HistoryStore* store = m_history ? m_history() : nullptr;
    if (!store) return;
    const auto fetched = store->entry(*event.dictation);
    if (!fetched || !*fetched) return;

    const Term term(event.text, TermLearned{QDateTime::currentDateTimeUtc(), event.heard.value_or(QString()),
                                            event.dictation, false, true});
    const auto placement = add(term, contextIDs(**fetched));
    // Refused by the contexts: the term stays held back and declined.
    if (!placement) return;
    changeState([&](LearnerState& state) {
        state.allow(event.text);
        state.add(event.text, *placement);
    });
    std::optional<LearnerEvent> replacement;
    if (*placement != TermPlacement::known()) {
        replacement = event;
        replacement->kind = LearnerEvent::Kind::learned;
        if (const auto context = placement->contextID()) replacement->context = *context;
    }
    replace(event, replacement);
    m_state.save(m_defaults);
}

void LearnerJob::allowAgain(const QString& term) {
    changeState([&](LearnerState& state) { state.allow(term); });
    m_state.save(m_defaults);
}

void LearnerJob::changeState(const std::function<void(LearnerState&)>& change) {
    LearnerState state = m_state;
    change(state);
    if (state == m_state) return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void LearnerJob::setRunning(bool running) {
    if (running == m_running) return;
    m_running = running;
    Q_EMIT runningChanged();
}

void LearnerJob::setWaiting(bool waiting) {
    if (waiting == m_waiting) return;
    m_waiting = waiting;
    Q_EMIT waitingChanged();
}

}  // namespace quillora
