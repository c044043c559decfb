/*
 * Lets a test play out a dictation without a microphone, a speech model, a desktop or a text
 * model. The test sets fields on the scripted objects, gives the flow what `FlowSeams::services`
 * returns, and reads counters and lists off the same objects afterwards. Where a gate is set, the
 * call suspends at it, so the test can act in the middle of that call. Coroutines use their seam
 * again after the wait, so before the seams go the test has to call `openGates` and run the event
 * loop until `idle` holds.
 */
#pragma once

// Scripted stand-ins for the seams of the dictation flow: each answers what the test queued and
// records what it was asked. Header-only, so that the support library keeps depending on nothing
// of the application.

#include "app/flow/dictation_services.h"
#include "kit/models/model_pins.h"
#include "support/gate.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillora::test {

// Writes `seconds` of a 440 Hz tone as a 16 kHz mono 16-bit file.
inline bool writeToneRecording(const QString& path, double seconds) {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file) return false;
    // Rounded to the nearest sample: 1.5 s gives 24000, and 0.00005 s (0.8 of a sample) gives 1.
    // `seconds` must not be negative, since the cast to an unsigned size would make it a huge
    // count.
    const auto count = std::size_t(std::llround(seconds * 16000));
    std::vector<float> samples(count);
    // Peaks at 0.3 of full scale, so the 16-bit conversion cannot clip. One period of the tone is
    // about 36 samples.
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.3f * std::sin(2 * M_PI * 440.0 * double(i) / 16000.0);
    sf_write_float(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
    return true;
}

// Arguments are recorded before a call waits at its gate, so a test can check them while the call
// is still held. Answers are picked after the gate, so what the test changes during the wait still
// counts.
class ScriptedSpeech final : public SpeechRecognizing {
public:
    using Result = std::expected<Recognition, SpeechFailure>;

    // Only `ready` reports this; loading and transcribing work the same when it is false.
    bool isReady = true;
    int pins = 0;
    int released = 0;
    QList<QList<Language>> loads;
    // Answers of `transcribe`, in order; once empty, a recognition of `text`.
    std::deque<Result> results;
    QString text = QStringLiteral("hello world");
    Language language = Language::english;
    // Handed to `onUpdate` in this order by every `transcribe`, before its answer and also when
    // that answer is a failure.
    QStringList drafts;
    std::shared_ptr<Gate> transcribeGate;
    int transcribes = 0;
    QList<QList<Language>> transcribeLanguages;
    QStringList contexts;
    // Answers of `preview`, in order; once empty, a failure (GPU taken).
    std::deque<Result> previews;
    std::shared_ptr<Gate> previewGate;
    QList<QList<Language>> previewLanguages;
    // Previews that have begun and not yet passed their gate. With no gate, or an open one, a
    // preview raises and lowers this without suspending.
    int previewsRunning = 0;
    // Previews that began while another was still held; stays 0 as long as the flow runs them one
    // at a time.
    int previewOverlaps = 0;
    // The stop the newest preview was given.
    std::stop_token previewStop;
    int transcribeDuringPreview = 0;
    // Parts of `transcribeParts`: each a half-open sample range and its text.
    struct ScriptedPart {
        std::int64_t lower = 0;
        std::int64_t upper = 0;
        QString text;
    };
    // Delivered in the order given here; nothing sorts them.
    std::vector<ScriptedPart> parts;
    // Returned after the parts have been delivered, so the receiver has partial text when the
    // failure arrives.
    std::optional<SpeechFailure> partsFailure;
    // Passed before each delivered part. An opened gate stays open, so one gate holds back the
    // first part and none after it, unless the test puts a new gate here.
    std::shared_ptr<Gate> partGate;
    std::optional<SpeechFailure> loadFailure;

    [[nodiscard]] bool ready() const override { return isReady; }
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override {
        ++pins;
        // The callback holds a bare `this`, so a pin must not run it after this object is gone.
        return std::make_shared<ModelPin>([this] { ++released; });
    }
    QCoro::Task<std::expected<void, SpeechFailure>> ensureLoaded(QList<Language> languages) override {
        loads.append(languages);
        // The request is already in `loads`, so a failed load is counted like a successful one.
        if (loadFailure) co_return std::unexpected(*loadFailure);
        co_return std::expected<void, SpeechFailure>();
    }
    QCoro::Task<Result> transcribe(QString, QString context, QList<Language> languages, OnUpdate onUpdate,
                                   std::stop_token) override {
        ++transcribes;
        // Checked on entry, before the gate: it counts transcriptions that began beside a held
        // preview, not previews that began later.
        if (previewsRunning > 0) ++transcribeDuringPreview;
        transcribeLanguages.append(languages);
        contexts.append(context);
        if (transcribeGate) co_await transcribeGate->pass();
        for (const auto& draft : drafts)
            if (onUpdate) onUpdate(draft);
        // One queued answer is used up per call. With a single failure queued, the first call
        // fails and the second recognizes `text`.
        if (!results.empty()) {
            auto next = results.front();
            results.pop_front();
            co_return next;
        }
        co_return Recognition{text, 0.5, language, 1, std::nullopt};
    }
    QCoro::Task<std::expected<void, SpeechFailure>> transcribeParts(QString, PartsRequest request, OnPart onPart,
                                                                    std::stop_token stop) override {
        for (const auto& part : parts) {
            // Skips parts that end at or before the requested start. With a start of 16000, the
            // part 0 to 16000 is left out, while 8000 to 24000 is delivered whole, not cut at the
            // start.
            if (part.upper <= request.start) continue;
            if (partGate) co_await partGate->pass();
            // Looked at after the gate, so a stop requested while the part was held keeps that
            // part from being delivered.
            if (stop.stop_requested()) co_return std::unexpected(SpeechFailure(ModelError(Cancellation{})));
            SpeechPart delivered;
            delivered.lower = part.lower;
            delivered.upper = part.upper;
            delivered.text = part.text;
            delivered.language = Language::english;
            // Waits for the receiver to finish, so parts never overlap in `onPart`.
            co_await onPart(delivered);
        }
        if (partsFailure) co_return std::unexpected(*partsFailure);
        co_return std::expected<void, SpeechFailure>();
    }
    QCoro::Task<Result> preview(std::vector<float>, QString, QList<Language> languages, OnUpdate onUpdate,
                                std::stop_token stop) override {
        // Kept for the test to see whether the flow asked for a stop. The preview itself does not
        // heed it and still gives its answer.
        previewStop = stop;
        previewLanguages.append(languages);
        // Comes before the increment, so a preview does not count itself: of two that overlap,
        // only the second adds 1.
        if (previewsRunning > 0) ++previewOverlaps;
        ++previewsRunning;
        if (previewGate) co_await previewGate->pass();
        --previewsRunning;
        if (previews.empty()) co_return std::unexpected(SpeechFailure(EngineError::busy));
        auto next = previews.front();
        previews.pop_front();
        // A failure has no text, so only a recognition is sent as an update before it is returned.
        if (next && onUpdate) onUpdate(next->text);
        co_return next;
    }
};

class ScriptedCapture final : public AudioCapturing {
public:
    CaptureActivity current = CaptureActivity::idle();
    // The recording a successful start writes, and the result its stop reports.
    double seconds = 1.0;
    std::optional<QString> stopError;
    int gaps = 0;
    std::optional<CaptureStartError> startFailure;
    std::shared_ptr<Gate> startGate;
    // Set by `tick`, and separate from `seconds`, which sets the length of the written file and of
    // the reported result.
    double recorded = 0;
    SpeechFeatures features = SpeechFeatures::quiet;
    // Two seconds of samples at the 16 kHz of the tone files.
    std::vector<float> recent = std::vector<float>(32000, 0.1f);
    int snapshots = 0;
    int starts = 0;
    int stops = 0;
    bool recording = false;  // the scripted microphone is open
    QStringList paths;
    Tick onTick;
    Stopped onStopped;
    Tick onTimeLimit;
    bool meterRunning = false;

    [[nodiscard]] CaptureActivity activity() const override { return current; }
    // Whole seconds only: 2.9 recorded seconds read as 2.
    [[nodiscard]] double elapsed() const override { return std::trunc(recorded); }
    [[nodiscard]] double recordedSeconds() const override { return recorded; }
    [[nodiscard]] std::vector<float> snapshot() const override {
        ++const_cast<ScriptedCapture*>(this)->snapshots;
        return recent;
    }
    [[nodiscard]] const SpeechFeatures& speechFeatures() const override { return features; }
    void setActivity(CaptureActivity activity) override { current = activity; }
    QCoro::Task<Started> start(CaptureActivity activity, std::optional<QString> path) override {
        ++starts;
        // Set before the gate, so the flow already sees the new activity while the start is held.
        current = activity;
        if (path) paths.append(*path);
        if (startGate) co_await startGate->pass();
        if (startFailure) {
            // Goes back to idle only if the activity is still the one this start set; one that was
            // set during the wait is kept.
            if (current == activity) current = CaptureActivity::idle();
            co_return std::unexpected(*startFailure);
        }
        // Reached even when `stop` was called while the gate held the start. The activity then
        // stays idle, but this flag is true until the next `stop`.
        recording = true;
        // A real file, so code that opens the recording finds valid audio there. A start without a
        // path writes nothing.
        if (path) writeToneRecording(*path, seconds);
        co_return Started();
    }
    QFuture<CaptureResult> stop() override {
        ++stops;
        current = CaptureActivity::idle();
        recording = false;
        // Finished before it is returned, so whoever waits on the future goes on with the result
        // at once. A promise destroyed unfinished would cancel its future instead.
        QPromise<CaptureResult> promise;
        promise.start();
        promise.addResult(CaptureResult{seconds, stopError, gaps});
        promise.finish();
        return promise.future();
    }
    // No timer runs here. Ticks come from `tick`, and the test calls `onStopped` or `onTimeLimit`
    // itself to play those events.
    void startMeter(Tick tick, Stopped stopped, Tick limit) override {
        onTick = std::move(tick);
        onStopped = std::move(stopped);
        onTimeLimit = std::move(limit);
        meterRunning = true;
    }
    void stopMeter() override { meterRunning = false; }
    void resetLevels() override {}
    void refreshMicrophones() override {}
    // One meter tick at `now` seconds recorded, with speech active or not.
    void tick(double now, bool speech) {
        // Both values are set before the callback, which may read them back through
        // `recordedSeconds` and `speechFeatures`. They change even when the meter is off.
        recorded = now;
        features.active = speech;
        if (meterRunning && onTick) onTick();
    }
};

class ScriptedInsertion final : public TextInserting {
public:
    // When empty, `captureDestination` answers with the fixed editor field of `target`.
    std::optional<Destination> destination;
    int captures = 0;
    InsertionOutcome outcome = InsertionOutcome::pasteSent();
    std::shared_ptr<Gate> insertGate;
    QStringList inserted;
    // Empty until an insertion has got past its gate, which tells "not asked yet" from "refused".
    std::optional<bool> allowed;  // what `canInsert` answered
    std::optional<QString> pasted;
    std::optional<EditWatcherAnchors> anchorsRead = EditWatcherAnchors{QStringLiteral("Dear "), QString(), 5};
    int anchorReads = 0;
    QStringList copied;
    // Kept so that the test can end the watch itself, with the result it wants.
    Finish watchFinish;
    std::optional<PastedSpan> watchedSpan;
    int stopWatches = 0;

    static InsertionTarget target() {
        // The same bundle name that `ScriptedApps` turns into "Editor", so the two seams agree on
        // the application.
        return InsertionTarget(AccessibilityApplication(42, std::nullopt, QStringLiteral("org.example.Editor")),
                               AXElement{QStringLiteral(":1.5"), QStringLiteral("/field")}, std::nullopt);
    }

    QCoro::Task<Destination> captureDestination() override {
        ++captures;
        co_return destination.value_or(Destination(target()));
    }
    QCoro::Task<InsertionOutcome> insert(QString text, InsertionTarget, std::optional<LanguageRules>,
                                         std::function<bool()> canInsert) override {
        if (insertGate) co_await insertGate->pass();
        // Asked after the gate, as late as possible: a dictation cancelled during the wait is
        // refused, and its text never gets into `inserted`.
        allowed = canInsert();
        if (!*allowed) co_return InsertionOutcome::copyRequired(DictationNote::Reason::Kind::cancelled);
        inserted.append(text);
        // Any other outcome leaves the earlier paste in place, though the text is still listed in
        // `inserted`.
        if (outcome.kind == InsertionOutcome::Kind::pasteSent) pasted = text;
        InsertionOutcome copy = outcome;  // g++ 12 would move the member out
        co_return copy;
    }
    [[nodiscard]] const std::optional<QString>& lastPasted() const override { return pasted; }
    void copy(const QString& text) override { copied.append(text); }
    QCoro::Task<std::optional<EditWatcherAnchors>> anchors(InsertionTarget) override {
        ++anchorReads;
        std::optional<EditWatcherAnchors> copy = anchorsRead;  // g++ 12 would move the member out
        co_return copy;
    }
    void watchEdits(const InsertionTarget&, const PastedSpan& span, const EditWatcherAnchors&, Finish finish) override {
        watchedSpan = span;
        watchFinish = std::move(finish);
    }
    void stopWatchingEdits() override { ++stopWatches; }
    void discardEditWatch() override {}
    void restoreClipboard() override {}
};

class ScriptedWindows final : public WindowReading {
public:
    std::optional<FocusedWindow> window;
    std::optional<FieldText> field;
    std::optional<QStringList> messages;
    std::shared_ptr<Gate> windowGate;
    int windowReads = 0;
    int fieldReads = 0;

    QCoro::Task<std::optional<FocusedWindow>> focusedWindow() override {
        ++windowReads;
        // The window is read after the wait, so one set while the gate is closed is the one
        // returned.
        if (windowGate) co_await windowGate->pass();
        std::optional<FocusedWindow> copy = window;  // g++ 12 would move the member out
        co_return copy;
    }
    QCoro::Task<std::optional<FieldText>> fieldText() override {
        ++fieldReads;
        std::optional<FieldText> copy = field;  // g++ 12 would move the member out
        co_return copy;
    }
    QCoro::Task<std::optional<QStringList>> conversation(ConversationReaders::Reader, QString) override {
        std::optional<QStringList> copy = messages;  // g++ 12 would move the member out
        co_return copy;
    }
};

class ScriptedApps final : public AppNaming {
public:
    std::optional<QString> front = QStringLiteral("Editor");
    [[nodiscard]] QString name(const QString& bundleID) const override {
        // Unknown applications keep their bundle name, so no name is ever made up.
        return bundleID == QStringLiteral("org.example.Editor") ? QStringLiteral("Editor") : bundleID;
    }
    [[nodiscard]] std::optional<QString> frontmost() const override { return front; }
};

class RecordingAnnouncer final : public Announcing {
public:
    QStringList sentences;
    void announce(const QString& sentence) override { sentences.append(sentence); }
};

class ScriptedCompleting final : public TextCompleting {
public:
    int pins = 0;
    int released = 0;
    int completions = 0;
    int prepares = 0;
    // The reply of `completeTokens`.
    QList<CompletedToken> tokens;
    // Only `completeTokens` fails with this; `prepareInput` and `complete` ignore it.
    std::optional<CompletionFailure> failure;
    // The reply of `complete`; none echoes the input.
    std::optional<QString> reply;

    // What `prepareInput` and `complete` were handed: instructions, examples and input.
    struct Prompt {
        QString instructions;
        QList<Exchange> examples;
        QString input;
    };
    QList<Prompt> drafted;
    QList<Prompt> completed;
    // Holds `prepareInput` until opened; the stop the newest one was given.
    std::shared_ptr<Gate> draftGate;
    std::stop_token draftStop;
    int draftsRunning = 0;
    int draftOverlaps = 0;

    QCoro::Task<Completion<void>> prepare(QString, QList<Exchange>, std::stop_token) override {
        ++prepares;
        co_return Completion<void>();
    }
    QCoro::Task<Completion<void>> prepareInput(QString instructions, QList<Exchange> examples, QString input,
                                               std::stop_token stop) override {
        drafted.append(Prompt{std::move(instructions), std::move(examples), std::move(input)});
        draftStop = stop;
        if (draftsRunning > 0) ++draftOverlaps;
        ++draftsRunning;
        if (draftGate) co_await draftGate->pass();
        // Lowered before the stop is looked at, so a cancelled draft no longer counts as running.
        --draftsRunning;
        if (stop.stop_requested()) co_return std::unexpected(CompletionFailure(Cancellation{}));
        co_return Completion<void>();
    }
    QCoro::Task<Completion<QString>> complete(QString instructions, QList<Exchange> examples, QString input, int,
                                              std::stop_token) override {
        // Copied, not moved as in `prepareInput`, because the input may be echoed on the next
        // line.
        completed.append(Prompt{instructions, examples, input});
        co_return reply.value_or(input);
    }
    QCoro::Task<Completion<QList<CompletedToken>>> completeTokens(QString, QList<Exchange>, QString, int,
                                                                  std::stop_token) override {
        ++completions;
        if (failure) co_return std::unexpected(*failure);
        QList<CompletedToken> copy = tokens;  // g++ 12 would move the member out
        co_return copy;
    }
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override {
        ++pins;
        return std::make_shared<ModelPin>([this] { ++released; });
    }
};

class RecordingLearner final : public ContextLearner {
public:
    QList<std::pair<QUuid, QString>> detections;
    QList<Situation> sightings;
    QList<std::pair<Language, QUuid>> languages;
    // What every `learn` returns, whatever the situation; empty means nothing new was learned.
    QList<Context> added;

    void detected(const QUuid& id, const QString& app) override { detections.append({id, app}); }
    QList<Context> learn(const Situation& situation, const Selection&, const QString&) override {
        sightings.append(situation);
        return added;
    }
    void learnLanguage(const Language& language, const QUuid& chat) override { languages.append({language, chat}); }
};

// One of each, wired as the flow's services.
struct FlowSeams {
    // Created with the struct, so a test can set fields right away. Copies of the struct share
    // these same objects.
    std::shared_ptr<ScriptedSpeech> speech = std::make_shared<ScriptedSpeech>();
    std::shared_ptr<ScriptedCapture> capture = std::make_shared<ScriptedCapture>();
    std::shared_ptr<ScriptedInsertion> insertion = std::make_shared<ScriptedInsertion>();
    std::shared_ptr<ScriptedWindows> windows = std::make_shared<ScriptedWindows>();
    std::shared_ptr<ScriptedApps> apps = std::make_shared<ScriptedApps>();
    std::shared_ptr<RecordingAnnouncer> announcer = std::make_shared<RecordingAnnouncer>();
    std::shared_ptr<ScriptedCompleting> textModel = std::make_shared<ScriptedCompleting>();
    std::shared_ptr<RecordingLearner> contexts = std::make_shared<RecordingLearner>();

    [[nodiscard]] DictationServices services() const {
        // Filled by position, so the order must match that of `DictationServices`.
        return {speech, capture, insertion, windows, apps, announcer, textModel, contexts};
    }
    [[nodiscard]] std::vector<std::shared_ptr<Gate>> gates() const {
        // Read afresh at each call, so a gate the test has replaced is no longer looked at. A new
        // gate field has to be added here, or `idle` and `openGates` will miss it.
        return {speech->transcribeGate, speech->previewGate, speech->partGate,    capture->startGate,
                insertion->insertGate,  windows->windowGate, textModel->draftGate};
    }
    // No scripted call still waits at a gate that is open.
    [[nodiscard]] bool idle() const {
        // A closed gate with a waiter counts as idle too, so this says something about held calls
        // only after `openGates`.
        return std::ranges::none_of(gates(),
                                    [](const auto& gate) { return gate && gate->isOpen() && gate->hasWaiters(); });
    }
    void openGates() const {
        // Opening twice does no harm. The waiters go on only once the event loop runs, so `idle`
        // can still be false right after this.
        for (const auto& gate : gates())
            if (gate) gate->open();
    }
};

}  // namespace quillora::test
