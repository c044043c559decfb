#include "app/capture/capture_model.h"
#include "foundation/diagnostics.h"
#include "intents_fixture.h"
#include "support/log_capture.h"
#include "support/pulse_suite.h"

namespace quillora {
namespace {

// The controller with a private sound server's microphone, as links and intents start dictations.
class IntentDictation : public test::WithSuitePulse<test::IntentsFixture> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WithSuitePulse::SetUp());
        speech.install(AppPaths::support());
        desktop.accessibility = true;
    }

    AppController& started() { return startedWith(parts(), Opens::noted); }
    AppController& ready() {
        auto& app = readyWith(parts(), Opens::noted);
        EXPECT_EQ(app.dictationModel().session().state(), DictationState::ready);
        return app;
    }
    bool recording(AppController& app) {
        return QTest::qWaitFor([&] { return app.dictationModel().session().state() == DictationState::recording; },
                               10000);
    }
    bool idle(AppController& app) {
        return QTest::qWaitFor([&] { return !app.dictationModel().busy(); }, 10000);
    }
    [[nodiscard]] int entries(AppController& app) {
        return app.historyModel().store()->count(HistoryFilter{}).value_or(-1);
    }
    static QString failure(const std::expected<void, IntentFailure>& started) {
        return started ? QStringLiteral("started") : started.error().errorDescription();
    }
};

TEST_F(IntentDictation, RefusalsComeReadinessFirstThenBusyThenTheContextAndChangeNothing) {
    auto& app = started();
    const Context chat = addContext(Context::Group::chat, QStringLiteral("Team chat"));
    const auto gone = app.contexts().addProject();
    ASSERT_TRUE(gone);
    app.contexts().remove(gone->id);
    const ContextChoices choices = ContextChoices::load(*defaults);
    const QUuid unknown = QUuid::createUuid();

    desktop.microphone = false;
    app.setupCommands().refreshPermissions();
    EXPECT_EQ(failure(app.intents().startDictation(unknown, Language::german)),
              QStringLiteral("Quillora isn\u2019t ready: Allow the microphone."));
    desktop.microphone = true;
    app.setupCommands().refreshPermissions();
    app.setupCommands().prepareModel(false);
    EXPECT_EQ(failure(app.intents().startDictation(std::nullopt, std::nullopt)),
              QStringLiteral("Quillora isn\u2019t ready: Preparing the speech model."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.models().speech().ready(); }, 20000));
    app.setupCommands().refreshPermissions();

    // The microphone test holds the microphone while the dictation model is idle.
    app.microphoneCommands().toggleMicrophoneTest();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app.captureModel().activity() == CaptureActivity::microphoneTest(); }, 10000));
    EXPECT_FALSE(app.dictationModel().session().id());
    EXPECT_EQ(app.intents().startDictation(unknown, std::nullopt), std::unexpected(IntentFailure::busy()));
    app.microphoneCommands().toggleMicrophoneTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.otherWork(); }, 10000));

    for (const QUuid& id : {unknown, chat.id, gone->id})
        EXPECT_EQ(app.intents().startDictation(id, std::nullopt), std::unexpected(IntentFailure::noSuchContext()));

    EXPECT_FALSE(app.dictationModel().session().id());
    EXPECT_EQ(entries(app), 0);
    EXPECT_FALSE(app.transcriptions().paused());
    EXPECT_EQ(ContextChoices::load(*defaults), choices);
    EXPECT_TRUE(opened.empty());
}

TEST_F(IntentDictation, AStartedDictationOverridesOnlyItsGroupsChoiceForThisDictation) {
    auto& app = ready();
    const Context writing = app.contexts().store().group(Context::Group::writing).at(1);
    app.contexts().choose(ContextChoice::context(writing.id), Context::Group::writing);
    const Context project = addContext(Context::Group::project, QStringLiteral("Harbour"));
    const ContextChoices stored = ContextChoices::load(*defaults);
    ASSERT_EQ(stored.writing, ContextChoice::context(writing.id));

    ASSERT_TRUE(app.intents().startDictation(project.id, Language::english));
    const auto id = app.dictationModel().session().id();
    ASSERT_TRUE(id);
    ASSERT_TRUE(recording(app));
    EXPECT_EQ(ContextChoices::load(*defaults), stored);
    const HistoryEntryPtr entry = app.historyModel().store()->entry(*id).value();
    ASSERT_TRUE(entry);
    EXPECT_TRUE(QTest::qWaitFor([&] { return entry->project() == project.name; }, 10000));
    EXPECT_EQ(entry->writing(), std::optional(writing.name));

    // A second start while this one records is refused as busy and leaves it running.
    EXPECT_EQ(app.intents().startDictation(std::nullopt, std::nullopt), std::unexpected(IntentFailure::busy()));
    EXPECT_EQ(app.dictationModel().session().id(), id);

    app.intents().stopDictation();
    EXPECT_NE(app.dictationModel().session().state(), DictationState::recording);
    ASSERT_TRUE(idle(app));
    EXPECT_EQ(ContextChoices::load(*defaults), stored);
    app.intents().stopDictation();
    app.intents().cancelDictation();
    EXPECT_FALSE(app.dictationModel().busy()) << "nothing to stop or cancel";
}

TEST_F(IntentDictation, APressTheDictationModelRefusesIsNoStart) {
    auto& app = ready();
    // Nothing the intent checks stands in the way, but Setup is in front without its practice.
    app.navigation().setSection(MainSection::setup);
    app.navigation().setWindowOpen(true);
    app.setActive(true);
    EXPECT_FALSE(app.dictationCommands().beginRecording());
    EXPECT_EQ(app.intents().startDictation(std::nullopt, std::nullopt), std::unexpected(IntentFailure::busy()));
    EXPECT_FALSE(app.dictationModel().session().id());
    EXPECT_FALSE(app.transcriptions().paused());
}

TEST_F(IntentDictation, CancelDictationCancelsTheCaptureWithTheNoteCancelled) {
    auto& app = ready();
    ASSERT_TRUE(app.intents().startDictation(std::nullopt, std::nullopt));
    ASSERT_TRUE(recording(app));
    const QUuid id = *app.dictationModel().session().id();
    app.intents().cancelDictation();
    ASSERT_TRUE(idle(app));
    const auto entry = app.historyModel().store()->entry(id).value();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->state(), DictationStatus::cancelled);
    ASSERT_TRUE(entry->note());
    EXPECT_EQ(entry->note()->reason.kind(), DictationNote::Reason::Kind::cancelled);
}

// The microphone may open after its dictation was cancelled and the controller is gone.
TEST_F(IntentDictation, AControllerGoneWhileTheMicrophoneOpensIsNotCalledBack) {
    for (int round = 0; round < 5; ++round) {
        auto& app = ready();
        app.intents().openLinks({QStringLiteral("quillora://dictate")});
        app.intents().cancelDictation();
        controller.reset();
        QTest::qWait(300);
    }
}

TEST_F(IntentDictation, LinksReachTheControllerAndARefusedOneIsOnlyLogged) {
    auto& app = ready();
    desktop.microphone = false;
    app.setupCommands().refreshPermissions();
    {
        test::LogCapture log(Diagnostics::shortcut().categoryName());
        app.intents().perform(IntentLink::dictate(QStringLiteral("de")));
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_EQ(log.messages()[0].text,
                  QStringLiteral("quillora://dictate ignored: Quillora isn\u2019t ready: Allow the microphone."));
    }
    EXPECT_FALSE(app.dictationModel().session().id());
    desktop.microphone = true;
    app.setupCommands().refreshPermissions();

    // The context name matches a writing style without regard to case.
    app.intents().openLinks({QStringLiteral("QUILLORA://DICTATE?context=eMail")});
    ASSERT_TRUE(recording(app));
    const QUuid first = *app.dictationModel().session().id();
    const HistoryEntryPtr entry = app.historyModel().store()->entry(first).value();
    EXPECT_TRUE(QTest::qWaitFor([&] { return entry->writing() == QStringLiteral("Email"); }, 10000));
    {
        test::LogCapture log(Diagnostics::shortcut().categoryName());
        app.intents().perform(IntentLink::dictate());
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_EQ(log.messages()[0].text, QStringLiteral("quillora://dictate ignored: Quillora is already dictating."));
    }
    app.intents().openLinks({QStringLiteral("quillora://stop")});
    EXPECT_NE(app.dictationModel().session().state(), DictationState::recording);
    ASSERT_TRUE(idle(app));

    app.intents().openLinks({QStringLiteral("quillora://dictate")});
    ASSERT_TRUE(recording(app));
    app.intents().openLinks({QStringLiteral("quillora://cancel")});
    ASSERT_TRUE(idle(app));
    EXPECT_FALSE(app.dictationModel().session().id());
    const std::vector<HistoryEntryPtr> saved =
        app.historyModel().store()->entries(10, QString(), HistoryFilter{}, 0).value();
    for (const HistoryEntryPtr& entry : saved) EXPECT_NE(entry->state(), DictationStatus::recording);
    EXPECT_TRUE(opened.empty()) << "links show nothing";
}

}  // namespace
}  // namespace quillora
