#include "app/capture/capture_model.h"
#include "controller_fixture.h"
#include "kit/history/history_store.h"
#include "support/pulse_suite.h"

#include <QSignalSpy>

namespace quillora {
namespace {

// A controller whose microphone is a private sound server's.
class ControllerDictation : public test::WithSuitePulse<test::ControllerFixture> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WithSuitePulse::SetUp());
        speech.install(AppPaths::support());
        desktop.accessibility = true;
    }

    // A ready controller with the session ready.
    AppController& ready() {
        auto& app = readyWith(parts(), Opens::noted);
        EXPECT_EQ(app.dictationModel().session().state(), DictationState::ready);
        return app;
    }

    // A recording waiting in the queue, with its audio on disk.
    HistoryEntryPtr queued(AppController& app) {
        auto* store = app.historyModel().store();
        auto created = store->create(QUuid::createUuid(), HistoryKind::recording);
        EXPECT_TRUE(created);
        EXPECT_TRUE(test::writeToneRecording(store->audioURL((*created)->id()), 2.0));
        (*created)->setDuration(2.0);
        (*created)->setState(DictationStatus::queued);
        EXPECT_TRUE(store->save());
        return *created;
    }

    [[nodiscard]] int partsRun() const {
        int count = 0;
        for (const QString& call : engine->calls) count += call.startsWith(QStringLiteral("parts ")) ? 1 : 0;
        return count;
    }

    bool recording(AppController& app) {
        return QTest::qWaitFor([&] { return app.dictationModel().session().state() == DictationState::recording; },
                               10000);
    }

    static QCoro::Task<void> quit(AppController& app, bool& done) {
        co_await app.quitCommands().finishInsertionBeforeQuit();
        done = true;
    }
};

TEST_F(ControllerDictation, APressWithAQueuedRecordingStartsNoJobBeforeBegin) {
    auto& app = ready();
    const auto entry = queued(app);
    // Where the session stood each time the queue started or stopped a job.
    QList<bool> startedWithoutDictation;
    QObject::connect(&app.transcriptions(), &TranscriptionQueue::runningChanged, [&] {
        if (app.transcriptions().isRunning())
            startedWithoutDictation << !app.dictationModel().session().id().has_value();
    });
    app.dictationCommands().beginRecording();
    EXPECT_TRUE(app.dictationModel().session().id());
    EXPECT_TRUE(startedWithoutDictation.isEmpty());
    ASSERT_TRUE(recording(app));
    EXPECT_EQ(partsRun(), 0);
    EXPECT_FALSE(app.transcriptions().isRunning());

    // The dictation's end hands the engine back to the queue.
    app.dictationCommands().cancel(DictationNote::Reason::Kind::cancelled);
    EXPECT_TRUE(QTest::qWaitFor([&] { return partsRun() > 0; }, 10000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !app.dictationModel().busy() && !app.transcriptions().isRunning(); }, 10000));
    EXPECT_EQ(app.historyModel().store()->entry(entry->id()).value()->state(), DictationStatus::transcribed);
}

TEST_F(ControllerDictation, ARefusedPressResumesTheQueueAtOnce) {
    auto& app = ready();
    queued(app);
    desktop.microphone = false;
    app.dictationCommands().beginRecording();
    EXPECT_FALSE(app.dictationModel().session().id());
    EXPECT_FALSE(app.transcriptions().paused());
    EXPECT_TRUE(QTest::qWaitFor([&] { return partsRun() > 0; }, 10000));
}

// A recording queued while the queue may not run starts once the last thing in its way is over,
// whichever that is: at a cold start the model's preparation, which announces the model ready
// before it stops being busy.
TEST_F(ControllerDictation, AQueuedRecordingStartsWhenTheLastThingInItsWayEnds) {
    const struct {
        const char* name;
        std::function<void(AppController&)> hold;
        std::function<void(AppController&)> release;
    } cases[] = {
        {"the model is still to be prepared", [](AppController&) {},
         [](AppController& app) { app.setupCommands().prepareModel(false); }},
        {"a shortcut is being recorded", [](AppController& app) { app.shortcuts().beginCapture(); },
         [](AppController& app) { app.shortcuts().cancelCapture(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->calls.clear();
        auto& app = c.name == std::string_view("the model is still to be prepared") ? startedWith(parts(), Opens::noted)
                                                                                    : ready();
        c.hold(app);
        const auto entry = queued(app);
        // As an import does once its file is stored.
        app.transcriptions().resume();
        EXPECT_FALSE(app.transcriptions().isRunning());
        c.release(app);
        EXPECT_TRUE(QTest::qWaitFor([&] { return partsRun() > 0; }, 20000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return app.historyModel().store()->entry(entry->id()).value()->state() == DictationStatus::transcribed;
            },
            20000));
        controller->quitCommands().shutdown();
        controller.reset();
    }
}

TEST_F(ControllerDictation, TheMenuFollowsADictationUnderWay) {
    auto& app = ready();
    app.dictationCommands().beginRecording();
    ASSERT_TRUE(recording(app));
    const MenuStatus status = app.menuStatus();
    EXPECT_EQ(status.state, DictationState::recording);
    EXPECT_EQ(status.line, app.dictationModel().presenter().message());
    EXPECT_FALSE(status.offersSetup);
    EXPECT_TRUE(status.canStop);
    EXPECT_TRUE(status.canCancel);
    EXPECT_TRUE(app.otherWork() == false);
    app.setupCommands().showSetup();
    EXPECT_TRUE(opened.empty()) << "Setup waits for the dictation";
    app.dictationCommands().cancel(DictationNote::Reason::Kind::cancelled);
}

TEST_F(ControllerDictation, QuittingWhileRecordingCancelsWithTheNoteQuitWithoutWaitingOut) {
    auto& app = ready();
    app.dictationCommands().beginRecording();
    ASSERT_TRUE(recording(app));
    const QUuid id = *app.dictationModel().session().id();
    bool done = false;
    (void)quit(app, done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000)) << "the cancelled dictation ends the wait";
    const auto entry = app.historyModel().store()->entry(id).value();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state(), DictationStatus::cancelled);
    ASSERT_TRUE(entry->note());
    EXPECT_EQ(entry->note()->reason.kind(), DictationNote::Reason::Kind::quit);
}

TEST_F(ControllerDictation, TheMicrophoneTestIsRefusedDuringADictationAndCancelStopsIt) {
    auto& app = ready();
    app.microphoneCommands().toggleMicrophoneTest();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app.captureModel().activity() == CaptureActivity::microphoneTest(); }, 10000));
    EXPECT_TRUE(app.otherWork());
    app.dictationCommands().beginRecording();
    EXPECT_FALSE(app.dictationModel().session().id()) << "the check holds the microphone";
    app.dictationCommands().cancel(DictationNote::Reason::Kind::cancelled);
    EXPECT_NE(app.captureModel().activity(), CaptureActivity::microphoneTest());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.otherWork(); }, 10000));
}

}  // namespace
}  // namespace quillora
