/*
 * Presses, releases and cancels the dictation model at chosen moments and checks where the
 * session, the presenter, the log and the store end up. Gates in the scripted seams hold back the
 * microphone's start or the paste, so a test can act while the session is starting or inserting,
 * then open the gate and settle. A table covers refused presses and most cancels; the other tests
 * look at a cancel during recording, a failed start, copying the result and the capturing
 * callbacks.
 */
#include "flow_fixture.h"

namespace quillora::test {
namespace {

using Reason = DictationNote::Reason;

class DictationModelTest : public FlowFixture {
public:
    // Leaves the session in starting until startGate is opened. The gate has to be in place before
    // begin, or the start would run straight through.
    void startGated() {
        seams.capture->startGate = std::make_shared<Gate>();
        model->begin(environment(), clock.now());
    }
};

TEST_F(DictationModelTest, PressesReleasesAndCancelsMoveTheSessionAsExpected) {
    struct Case {
        const char* name;
        std::function<void(DictationModelTest&)> act;
        DictationState state;
        QString log;  // a line the Shortcut category must have written; empty for none
    };
    const std::vector<Case> cases{
        {"a press with the model not ready is refused",
         [](DictationModelTest& t) {
             t.seams.speech->isReady = false;
             t.model->begin(t.environment(), t.clock.now());
         },
         DictationState::ready, QStringLiteral("press ignored model=0 microphone=1 busy=0 session=ready")},
        {"a press while Setup is in front and no practice runs is ignored",
         [](DictationModelTest& t) {
             auto environment = t.environment();
             environment.setupInFront = true;
             t.model->begin(environment, t.clock.now());
         },
         DictationState::ready, QStringLiteral("press ignored: Setup is in front and practice isn't running")},
        {"a press while the last dictation still pastes names that state",
         [](DictationModelTest& t) {
             // Holds the first paste, so the session stays in inserting and the second press meets
             // a busy model. The gate is opened after that press; earlier, the model could be
             // ready again and take it.
             t.seams.insertion->insertGate = std::make_shared<Gate>();
             t.model->begin(t.environment(), t.clock.now());
             EXPECT_TRUE(
                 QTest::qWaitFor([&] { return t.model->session().state() == DictationState::recording; }, 2000));
             t.model->finish();
             EXPECT_TRUE(
                 QTest::qWaitFor([&] { return t.model->session().state() == DictationState::inserting; }, 2000));
             t.model->begin(t.environment(), t.clock.now());
             t.seams.insertion->insertGate->open();
             t.settle();
         },
         DictationState::ready, QStringLiteral("press ignored model=1 microphone=1 busy=1 session=inserting")},
        {"a release during starting finishes once recording has started",
         [](DictationModelTest& t) {
             t.startGated();
             t.model->finish();
             EXPECT_EQ(t.model->session().state(), DictationState::starting);
             EXPECT_TRUE(t.model->session().finishesWhenStarted());
             // Moved after the release and before the gate opens, and nowhere else in this case:
             // the 2 s all lie between release and paste, which gives pasteMs 2000. Timing from
             // the start of recording would give 0.
             t.clock.advance(2);
             t.seams.capture->startGate->open();
             t.settle();
             EXPECT_EQ(t.seams.insertion->inserted, QStringList{QStringLiteral("hello world")});
             // The release instant is the first release's, 2 s before the paste.
             const auto events = t.dictationEvents();
             ASSERT_EQ(events.size(), 1);
             EXPECT_EQ(events[0].value(QStringLiteral("pasteMs")).toDouble(), 2000);
         },
         DictationState::ready,
         {}},
        {"a cancel while pasting only dismisses and forbids the paste",
         [](DictationModelTest& t) {
             t.seams.insertion->insertGate = std::make_shared<Gate>();
             t.model->begin(t.environment(), t.clock.now());
             EXPECT_TRUE(
                 QTest::qWaitFor([&] { return t.model->session().state() == DictationState::recording; }, 2000));
             t.model->finish();
             EXPECT_TRUE(
                 QTest::qWaitFor([&] { return t.model->session().state() == DictationState::inserting; }, 2000));
             t.model->cancel(Reason::Kind::cancelled);
             // The call to the insertion is already under way, so the session waits for it to
             // return while the capsule hides at once.
             EXPECT_EQ(t.model->session().state(), DictationState::inserting);
             EXPECT_EQ(t.model->presenter().presentation().phase().kind(), DictationPresentation::Phase::Kind::hidden);
             t.seams.insertion->insertGate->open();
             t.settle();
             // Read after the gate opens: the cancel reached the model while the paste was still
             // held, so the insertion is refused and nothing is inserted.
             EXPECT_EQ(t.seams.insertion->allowed, false);
             EXPECT_TRUE(t.seams.insertion->inserted.isEmpty());
             EXPECT_EQ(t.model->presenter().presentation().phase().kind(), DictationPresentation::Phase::Kind::hidden);
         },
         DictationState::ready,
         {}},
        {"a cancel with no dictation makes the session ready and reports the reason",
         [](DictationModelTest& t) {
             t.model->modelFailed();
             t.model->cancel(Reason::Kind::cancelledByAnotherKey);
             EXPECT_EQ(t.model->presenter().message(), Reason(Reason::Kind::cancelledByAnotherKey).text());
         },
         DictationState::ready,
         {}},
        {"a cancel while the microphone starts leaves it closed and the model idle",
         [](DictationModelTest& t) {
             t.startGated();
             t.model->cancel(Reason::Kind::cancelled);
             // The start completes after the cancel, so the model has to see to it that the
             // microphone isn't left recording. Unlike a cancel during recording, this leaves no
             // entry in the store.
             t.seams.capture->startGate->open();
             EXPECT_TRUE(t.settle());
             EXPECT_FALSE(t.seams.capture->recording);
             EXPECT_EQ(t.seams.capture->activity(), CaptureActivity::idle());
             EXPECT_EQ(t.seams.insertion->captures, 0);
             EXPECT_EQ(*t.history->store()->count(HistoryFilter::everything()), 0);
         },
         DictationState::ready,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remake();
        // Made after remake, so that messages from draining the last case aren't taken for this
        // one's.
        LogCapture log(Diagnostics::shortcut().categoryName());
        c.act(*this);
        settle();
        EXPECT_EQ(model->session().state(), c.state);
        EXPECT_FALSE(model->busy());
        if (!c.log.isEmpty()) {
            QStringList lines;
            for (const auto& message : log.messages()) lines.append(message.text);
            EXPECT_TRUE(lines.contains(c.log)) << lines.join(QLatin1Char('\n')).toStdString();
        }
    }
}

TEST_F(DictationModelTest, ACancelledDictationKeepsItsEntryCancelledWithTheCapturedDuration) {
    // The clock isn't moved in this test, so a stored duration of 1.5 can come only from the
    // capture.
    seams.capture->seconds = 1.5;
    model->begin(environment(), clock.now());
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
    const QUuid id = *model->session().id();
    model->cancel(Reason::Kind::shortcutInterrupted);
    settle();
    const auto saved = entry(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->state(), DictationStatus::cancelled);
    EXPECT_EQ(saved->note(), DictationNote(Reason::Kind::shortcutInterrupted));
    EXPECT_DOUBLE_EQ(saved->duration(), 1.5);
    const auto events = dictationEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].value(QStringLiteral("outcome")).toString(), QStringLiteral("cancelled"));
    EXPECT_EQ(ended, 1);
}

// A start that fails still ends like a dictation: a failure result, one failed event and the
// session in error. Only the beginning of the detail is fixed here, as the rest comes from the
// capture's error.
TEST_F(DictationModelTest, AFailedStartEndsInTheFailureResult) {
    seams.capture->startFailure = CaptureStartError(RecordingFileError{QStringLiteral("The disk is full.")});
    model->begin(environment(), clock.now());
    settle();
    EXPECT_EQ(model->session().state(), DictationState::error);
    const auto& result = model->presenter().presentation().result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, DictationResult::Kind::failure);
    EXPECT_EQ(result->title, QStringLiteral("Couldn\u2019t finish dictation"));
    EXPECT_TRUE(result->detail.startsWith(QStringLiteral("Couldn\u2019t record: ")));
    const auto events = dictationEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
}

TEST_F(DictationModelTest, CopyingTheResultNeedsATranscript) {
    // Without Accessibility the text isn't pasted, which leaves a result to copy; a successful
    // copy then hides it.
    dictate(1.0, false);
    ASSERT_TRUE(model->presenter().presentation().result());
    model->copyResult();
    EXPECT_EQ(seams.insertion->copied, QStringList{QStringLiteral("hello world")});
    EXPECT_EQ(model->presenter().presentation().phase().kind(), DictationPresentation::Phase::Kind::hidden);

    // White space counts as no speech, so there is nothing to copy: the list still holds the 1
    // text from before and the result stays on show.
    seams.speech->text = QStringLiteral("  ");
    dictate(1.0, false);
    model->copyResult();
    EXPECT_EQ(seams.insertion->copied.size(), 1);
    EXPECT_TRUE(model->presenter().presentation().result());
}

// Going from starting to recording isn't a change, since capturing is on in both. One dictation
// also takes the speech seam's pin once and gives it back once.
TEST_F(DictationModelTest, CapturingChangesAreToldOncePerChange) {
    dictate();
    // starting (capturing on), transcribing (off).
    EXPECT_EQ(capturingChanges, 2);
    EXPECT_EQ(seams.speech->pins, 1);
    EXPECT_EQ(seams.speech->released, 1);
}

}  // namespace
}  // namespace quillora::test
