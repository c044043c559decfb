/*
 * Drives whole dictations through the model over scripted seams and checks what each ending leaves
 * behind: the history entry, the result on show and the logged event. Most endings sit in one
 * table, whose loop rebuilds the fixture, lets the case script its seams, records and releases,
 * then reads the result, the store and the log in that order. The later tests cover edits made to
 * the pasted text, a final decode refused as busy, and a recognition error.
 */
#include "flow_fixture.h"

namespace quillora::test {
namespace {

using Reason = DictationNote::Reason;
using Kind = DictationResult::Kind;

class DictationEndsTest : public FlowFixture {
public:
    // Records, then holds the store's lock, so that the saves after the release fail.
    void recordThenLock() {
        model->begin(environment(), clock.now());
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
        // The lock is a fixture member, not a local, so it lasts through the release and the saves
        // that follow. The caller has to reset it before reading the store.
        lock = std::make_unique<StoreLock>(storePath());
    }
};

// How one dictation ended: the entry, the capsule's result and the one event.
struct End {
    const char* name;
    // Runs after the seams are rebuilt and before the release; empty when the defaults do. It may
    // start the dictation itself, and the loop then leaves out its own press.
    std::function<void(DictationEndsTest&)> arrange;
    double seconds;
    bool accessibility;
    std::optional<DictationStatus> status;  // none: no entry saved
    std::optional<DictationNote> note;
    Kind kind;
    QString title;
    QString detail;   // "*" stands for the save failure's sentence
    QString outcome;  // empty: no event
};

TEST_F(DictationEndsTest, EachEndLeavesItsEntryResultAndEvent) {
    // A marker compared by value in the loop: the real sentence includes the store's own error
    // text, so its beginning and end are checked instead of the whole.
    const QString saveFailure = QStringLiteral("*");
    const std::vector<End> ends{
        {"a paste that was sent",
         {},
         1.0,
         true,
         DictationStatus::pasteSent,
         DictationNote(Reason::Kind::pasteSent),
         Kind::pasteSent,
         QStringLiteral("Pasted"),
         QString(),
         QStringLiteral("pasteSent")},
        {"a capture error wins over an earlier meter message",
         [](DictationEndsTest& t) {
             // Set before the start, so that when the release stops the capture there are two
             // messages to choose from: this one from the stop and the earlier one passed to
             // onStopped.
             t.seams.capture->stopError = QStringLiteral("The microphone stopped.");
             t.model->begin(t.environment(), t.clock.now());
             EXPECT_TRUE(
                 QTest::qWaitFor([&] { return t.model->session().state() == DictationState::recording; }, 2000));
             t.seams.capture->onStopped(QStringLiteral("The microphone changed or disconnected."));
         },
         1.0, true, DictationStatus::failed,
         DictationNote(Reason::described(QStringLiteral("The microphone stopped."))), Kind::failure,
         QStringLiteral("Couldn\u2019t finish dictation"), QStringLiteral("The microphone stopped."),
         QStringLiteral("failed")},
        {"0.2499 s is a quick tap",
         {},
         0.2499,
         true,
         DictationStatus::cancelled,
         DictationNote(Reason::tooShort(DictationTriggerMode::hold)),
         Kind::tooShort,
         QStringLiteral("That was a quick tap"),
         Reason::tooShort(DictationTriggerMode::hold).text(),
         QStringLiteral("tooShort")},
        {"0.25 s is transcribed",
         {},
         0.25,
         true,
         DictationStatus::pasteSent,
         DictationNote(Reason::Kind::pasteSent),
         Kind::pasteSent,
         QStringLiteral("Pasted"),
         QString(),
         QStringLiteral("pasteSent")},
        {"a quick tap whose save fails still sends its event", [](DictationEndsTest& t) { t.recordThenLock(); }, 0.1,
         true, std::nullopt, std::nullopt, Kind::failure, QStringLiteral("Couldn\u2019t finish dictation"), saveFailure,
         QStringLiteral("tooShort")},
        {"a failed save before recognition sends nothing", [](DictationEndsTest& t) { t.recordThenLock(); }, 1.0, true,
         std::nullopt, std::nullopt, Kind::failure, QStringLiteral("Couldn\u2019t finish dictation"), saveFailure,
         QString()},
        {"a transcript of white space is no speech",
         [](DictationEndsTest& t) { t.seams.speech->text = QStringLiteral(" \n "); }, 1.0, true,
         DictationStatus::noSpeech, DictationNote(Reason::Kind::noSpeech), Kind::noSpeech,
         QStringLiteral("No speech recognized"),
         QStringLiteral("Your recording is in Dictations. Try speaking closer to the microphone."),
         QStringLiteral("noSpeech")},
        {"Accessibility denied leaves the text to copy",
         {},
         1.0,
         false,
         DictationStatus::copyRequired,
         DictationNote(Reason::Kind::allowAccessibility),
         Kind::copyRequired,
         QStringLiteral("Couldn\u2019t paste"),
         Reason(Reason::Kind::allowAccessibility).text(),
         QStringLiteral("copyRequired")},
        {"two dropouts are noted on the sent paste", [](DictationEndsTest& t) { t.seams.capture->gaps = 2; }, 1.0, true,
         DictationStatus::pasteSent, DictationNote(Reason::Kind::pasteSent, 2), Kind::pasteSent,
         QStringLiteral("Pasted"), QString(), QStringLiteral("pasteSent")},
        {"a refused paste keeps the refusal's reason",
         [](DictationEndsTest& t) {
             t.seams.insertion->outcome = InsertionOutcome::copyRequired(Reason::Kind::focusChanged);
         },
         1.0, true, DictationStatus::copyRequired, DictationNote(Reason::Kind::focusChanged), Kind::copyRequired,
         QStringLiteral("Couldn\u2019t paste"), DictationNote(Reason::Kind::focusChanged).text(),
         QStringLiteral("copyRequired")},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        remake();
        // The length the capture reports is what the table's boundary cases vary: 0.2499 ends as
        // tooShort and 0.25 goes on to pasteSent, so the limit itself counts as long enough.
        seams.capture->seconds = end.seconds;
        if (end.arrange) end.arrange(*this);
        const qsizetype before = 0;  // each case has a log of its own
        // Still ready means arrange only scripted the seams, so the full press and release follow.
        // Otherwise arrange has already pressed, and just the passing time and the release are
        // left.
        if (model->session().state() == DictationState::ready) {
            dictate(end.seconds, end.accessibility);
        } else {
            clock.advance(end.seconds);
            model->finish();
            settle();
        }
        const auto& result = model->presenter().presentation().result();
        // The fixture's clock holds a sent paste's expiry back, so the result is still there to
        // read.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, end.kind);
        EXPECT_EQ(result->title, end.title);
        if (end.detail == saveFailure) {
            EXPECT_TRUE(result->detail.startsWith(QStringLiteral("Couldn\u2019t save the dictation: ")))
                << result->detail.toStdString();
            EXPECT_TRUE(result->detail.endsWith(QStringLiteral(". The audio is still on disk.")));
        } else {
            EXPECT_EQ(result->detail, end.detail);
        }
        // An exclusive transaction can shut out readers too, so it has to end before the entry is
        // looked up. Cases without a lock pass through unchanged.
        lock.reset();
        // The recording's file is named after its entry, which gives the id even when the result
        // carries none. With no recording the id is null.
        const QUuid id =
            seams.capture->paths.isEmpty() ? QUuid() : QUuid(QFileInfo(seams.capture->paths.back()).baseName());
        const auto saved = entry(id);
        if (end.status) {
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->state(), *end.status);
            EXPECT_EQ(saved->note(), end.note);
            EXPECT_EQ(result->entryID, id);
        } else {
            EXPECT_FALSE(result->entryID);
        }
        const auto events = dictationEvents();
        // Checked before back() is called, which needs a list that isn't empty. The outcome
        // follows how the dictation went, not what is shown: the quick tap with a failed save
        // shows a failure yet logs tooShort.
        ASSERT_EQ(events.size() - before, end.outcome.isEmpty() ? 0 : 1);
        if (!end.outcome.isEmpty()) {
            const auto& event = events.back();
            EXPECT_EQ(event.value(QStringLiteral("outcome")).toString(), end.outcome);
            EXPECT_EQ(event.value(QStringLiteral("kind")).toString(), QStringLiteral("dictation"));
            EXPECT_EQ(event.value(QStringLiteral("languages")).toString(), QStringLiteral("en"));
            EXPECT_TRUE(event.contains(QStringLiteral("microphoneStartMs")));
            EXPECT_NEAR(event.value(QStringLiteral("audioSeconds")).toDouble(), roundedCents(end.seconds), 1e-9);
            EXPECT_EQ(event.contains(QStringLiteral("gaps")), seams.capture->gaps > 0);
            EXPECT_EQ(event.contains(QStringLiteral("pasteMs")), end.outcome == QStringLiteral("pasteSent"));
            // A transcript of white space still gets a word count, since recognition ran; a quick
            // tap and a capture error don't.
            EXPECT_EQ(event.contains(QStringLiteral("words")),
                      end.outcome != QStringLiteral("tooShort") && end.outcome != QStringLiteral("failed"));
        }
    }
}

// Calls the watcher's callback by hand, as if the user had finished with the pasted text: first
// unchanged, then with two different edits. The unchanged text counts for nothing. Each edit runs
// editKept, hence 2, but the later one takes the earlier one's place in the entry.
TEST_F(DictationEndsTest, AKeptEditIsRecordedOnceAndAnUnkeptOneNotAtAll) {
    int kept = 0;
    model->editKept = [&] { ++kept; };
    dictate();
    const QUuid id(QFileInfo(seams.capture->paths.back()).baseName());
    ASSERT_TRUE(seams.insertion->watchFinish);
    EXPECT_EQ(seams.insertion->watchedSpan->pasted, QStringLiteral("hello world"));
    seams.insertion->watchFinish(QStringLiteral("hello world"));
    EXPECT_EQ(kept, 0);
    EXPECT_FALSE(entry(id)->correction());
    seams.insertion->watchFinish(QStringLiteral("hello, wide world"));
    seams.insertion->watchFinish(QStringLiteral("hello wild world"));
    EXPECT_EQ(kept, 2);
    int edits = 0;
    for (const auto& record : entry(id)->feedbackRecords()) {
        if (record.signal != Feedback::Signal::edited) continue;
        ++edits;
        EXPECT_EQ(record.did, QStringLiteral("hello world"));
        EXPECT_EQ(record.wanted, QStringLiteral("hello wild world"));
    }
    EXPECT_EQ(edits, 1);
}

// Two refusals are queued and the third call finds none left, so it gets the seam's usual text: 2
// + 1 = 3 calls and an ordinary paste, with no failure shown.
TEST_F(DictationEndsTest, AFinalDecodeRefusedAsBusyWaitsForTheEngine) {
    seams.speech->results.push_back(std::unexpected(SpeechFailure(EngineError::busy)));
    seams.speech->results.push_back(std::unexpected(SpeechFailure(EngineError::busy)));
    dictate();
    EXPECT_EQ(seams.speech->transcribes, 3);
    ASSERT_TRUE(model->presenter().presentation().result());
    EXPECT_EQ(model->presenter().presentation().result()->kind, Kind::pasteSent);
}

TEST_F(DictationEndsTest, ARecognitionFailureIsShownAndStored) {
    // The fault's text has no full stop; the sentence shown puts the general message before it and
    // adds the stop.
    seams.speech->results.push_back(std::unexpected(SpeechFailure(SpeechFault{QStringLiteral("The file is damaged")})));
    dictate();
    const auto& result = model->presenter().presentation().result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title, QStringLiteral("Transcription failed"));
    EXPECT_EQ(result->detail, QStringLiteral("The speech model stopped with an error. The file is damaged."));
    EXPECT_EQ(model->session().state(), DictationState::error);
    const auto events = dictationEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].value(QStringLiteral("error")).toString(), result->detail);
}

}  // namespace
}  // namespace quillora::test
