#include "app/pages/page_fixture.h"
#include "app/pages/settings/model_files_texts.h"
#include "app/pages/setup/practice_section_backend.h"
#include "app/pages/setup/setup_view_backend.h"
#include "kit/models/trusting_download.h"
#include "support/https_server_fixture.h"
#include "support/test_files.h"
#include "support/wait_until.h"

#include <QFile>
#include <QQmlContext>
#include <QQmlProperty>

namespace quillora::test {
namespace {

using namespace std::chrono_literals;

class SetupView : public PageFixture {
public:
    std::unique_ptr<SettingsScene> show(QSize size = {760, 1900}) {
        auto view =
            std::make_unique<SettingsScene>(QStringLiteral(QUILLORA_TEST_DATA "/setup/SetupScene.qml"),
                                            QVariantMap{{"controller", QVariant::fromValue(controller.get())}}, size);
        EXPECT_TRUE(view->scene.ok()) << view->scene.errors().toStdString();
        view->settle();
        return view;
    }
    static SetupViewBackend* backend(SettingsScene& view) {
        return view.find("setupView")->property("backend").value<SetupViewBackend*>();
    }
    static PracticeSectionBackend* practice(SettingsScene& view) {
        return view.find("practiceSection")->property("backend").value<PracticeSectionBackend*>();
    }
    static QVariant done(SettingsScene& view, const QString& row) { return view.find(row)->property("done"); }
    void saveBoth(SettingsScene& view, const QString& name) {
        view.scene.save(QStringLiteral("setup"), "Setup-" + name);
        DesignState::setDark(true);
        view.scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));
        view.settle();
        view.scene.save(QStringLiteral("setup"), "Setup-" + name + "-dark");
        DesignState::setDark(false);
        view.scene.window()->setColor(QGuiApplication::palette().color(QPalette::Window));
        view.settle();
    }
    // A practice dictation of one second through the real flow, as a press while Setup is in front.
    void practise() {
        auto environment = FlowFixture::environment();
        environment.setupVisible = true;
        environment.setupInFront = true;
        seams.capture->seconds = 1.0;
        model->begin(environment, clock.now());
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
        model->finish();
        settle();
    }
};

TEST_F(SetupView, NothingAllowedYetShowsWhatIsMissing) {
    auto view = show();
    EXPECT_EQ(view->text("pageHeadingTitle"), "Almost ready");
    const QString accessibility = view->find("accessibilityRow")->property("detail").toString();
    EXPECT_EQ(accessibility.left(13), "Recommended. ");
    // Asking turns the desktop's accessibility bus on; no settings window opens here.
    EXPECT_TRUE(accessibility.endsWith("Quillora turns on your desktop’s accessibility support to allow it."));
    EXPECT_EQ(done(*view, "accessibilityRow"), QVariant(false));
    EXPECT_TRUE(view->shown("accessibilityCheckAgain"));
    EXPECT_EQ(done(*view, "microphoneRow"), QVariant(false));
    // The microphone isn't allowed, so a low volume shows no warning.
    listMicrophones(AudioDevices{{Microphone{"mic", "Desk Microphone", false, 0.2f, true}}, QString("mic")});
    view->settle();
    EXPECT_FALSE(view->shown("inputVolumeWarning"));
    EXPECT_EQ(
        view->find("speechModelRow")->property("detail").toString(),
        "Recognizes English. A one-time download of about " + ModelSpec::speech().size() + ", then it works offline.");
    EXPECT_EQ(view->text("modelButton"), "Download");
    EXPECT_TRUE(view->find("modelButton")->isEnabled());
    EXPECT_FALSE(done(*view, "languagesRow").isValid()) << "the languages row never shows a mark";
    EXPECT_FALSE(view->shown("languageModelGroup"));
    EXPECT_DOUBLE_EQ(view->find("practiceSection")->opacity(), 0.6);
    EXPECT_EQ(view->text("practiceInstruction"), "Available once everything above is ready.");
    EXPECT_FALSE(view->shown("practiceRhythm"));
    saveBoth(*view, "not-ready");

    view->click("accessibilityCheckAgain");
    EXPECT_EQ(called, QStringList{"refreshPermissions"});
    // The Download button is disabled while the controller can't prepare the model.
    setState([](auto& s) { s.canPrepareModel = false; });
    view->settle();
    EXPECT_FALSE(view->find("modelButton")->isEnabled());
    EXPECT_TRUE(view->warnings.isEmpty()) << view->warnings.join("\n").toStdString();
}

TEST_F(SetupView, EverythingReadyShowsDoneMarksAndOpensPractice) {
    makeReady();
    setState([](auto& s) { s.setupInFront = true; });
    auto view = show();
    EXPECT_EQ(view->text("pageHeadingTitle"), "Ready to dictate");
    EXPECT_FALSE(view->shown("accessibilityCheckAgain"));
    EXPECT_EQ(done(*view, "accessibilityRow"), QVariant(true));
    EXPECT_EQ(done(*view, "microphoneRow"), QVariant(true));
    EXPECT_EQ(done(*view, "shortcutRow"), QVariant(true));
    EXPECT_TRUE(view->shown("modelReadyText"));
    EXPECT_EQ(view->find("speechModelRow")->property("detail").toString(),
              "Recognizes English. Runs on this computer and works offline.");
    // The page opened practice when it first showed with everything ready.
    EXPECT_TRUE(model->practice().running());
    EXPECT_DOUBLE_EQ(view->find("practiceSection")->opacity(), 1.0);
    EXPECT_EQ(
        view->text("practiceInstruction"),
        "Hold Ctrl+Alt+Space to dictate, then say something. Your words appear here; nothing is pasted or saved.");
    EXPECT_TRUE(view->shown("practiceRhythm"));

    // A low input volume shows the warning once the microphone is allowed.
    listMicrophones(AudioDevices{{Microphone{"mic", "Desk Microphone", false, 0.4f, true}}, QString("mic")});
    view->settle();
    EXPECT_TRUE(view->shown("inputVolumeWarning"));

    // The language model's rows come with its grant.
    privacy->setGrant(Grant::languageModel, true);
    view->settle();
    EXPECT_TRUE(view->shown("languageModelGroup"));
    saveBoth(*view, "ready");
    privacy->setGrant(Grant::languageModel, false);
    view->settle();
    EXPECT_FALSE(view->shown("languageModelGroup"));

    // "Change…" opens the languages sheet; closing it clears the flag.
    view->click("languagesChange");
    EXPECT_TRUE(backend(*view)->editingLanguages());
    EXPECT_TRUE(view->shown("languagesDone"));
    view->scene.save(QStringLiteral("setup"), QStringLiteral("Setup-languages"));
    view->click("languagesDone");
    EXPECT_FALSE(backend(*view)->editingLanguages());

    // The mode picker changes the instruction at once.
    shortcuts->setMode(DictationTriggerMode::toggle);
    view->settle();
    EXPECT_TRUE(view->text("practiceInstruction").startsWith("Press Ctrl+Alt+Space to dictate, then"));
    EXPECT_TRUE(view->warnings.isEmpty()) << view->warnings.join("\n").toStdString();
}

TEST_F(SetupView, AFailedPreparationOffersTryAgain) {
    speech->prepare(
        false, [] {}, [](const SpeechFailure&) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !speech->busy(); }, 20000));
    ASSERT_FALSE(speech->failure().isEmpty());
    auto view = show();
    EXPECT_EQ(view->find("speechModelRow")->property("detail").toString(),
              "Setup failed: " + speech->failure() + " Files already verified are kept.");
    EXPECT_EQ(view->text("modelButton"), "Try Again");
    view->click("modelButton");
    EXPECT_EQ(called, QStringList{"prepareModel download"});
    saveBoth(*view, "failed");
}

// A server that sends a byte now and then leaves the download at 0%: Cancel stays at hand all the
// same, and stops it.
TEST_F(SetupView, ADownloadThatBarelyMovesCanBeCancelled) {
    HttpsServerFixture server(QStringLiteral(QUILLORA_SOURCE_DIR "/tests/kit/data/https_file_server.py"));
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    SmallModel dripping{ModelSpec::speech()};
    dripping.serve(server.root());
    TempFolder root;
    ModelSetupModel model(dripping.files(root.path(), trustingDownload(server, "drip/")), engine);
    auto view = show();
    // Written as QML writes it, so the page's own binding to the controller's model gives way.
    SetupViewBackend* page = backend(*view);
    QQmlProperty::write(page, QStringLiteral("speech"), QVariant::fromValue(&model), qmlContext(page));
    ASSERT_EQ(page->speech(), &model);
    view->settle();
    EXPECT_FALSE(view->shown("speechModelCancel"));
    model.prepare(
        true, [] {}, [](const SpeechFailure&) {});
    ASSERT_TRUE(waitUntil([&] { return model.files()->state().kind == ModelFiles::State::Case::downloading; }, 20s));
    ASSERT_TRUE(waitUntil([&] { return model.status().startsWith(u"Downloading "); }, 20s));
    view->settle();
    EXPECT_TRUE(view->shown("speechModelCancel"));
    saveBoth(*view, "downloading");

    view->click("speechModelCancel");
    ASSERT_TRUE(waitUntil([&] { return !model.busy(); }, 20s));
    view->settle();
    EXPECT_EQ(model.files()->state().kind, ModelFiles::State::Case::missing);
    EXPECT_FALSE(view->shown("speechModelCancel"));
    EXPECT_TRUE(view->shown("modelButton"));
}

TEST_F(SetupView, AStoreThatFailedToOpenShowsItsMessage) {
    TempFolder broken;
    // A file where the data folder belongs: no store can open there.
    writeFile(broken.filePath("root"), "not a folder");
    HistoryModel unopened(broken.filePath("root"));
    ASSERT_EQ(unopened.store(), nullptr);
    ASSERT_FALSE(unopened.error().isEmpty());
    PageController::Parts parts;
    parts.history = &unopened;
    parts.permissions = &permissions;
    parts.languages = &languages;
    PageController closed(parts, actions());
    WorkState::Values state;
    state.canPrepareModel = false;
    closed.appState()->work()->setValues(state);
    SettingsScene view(QStringLiteral(QUILLORA_TEST_DATA "/setup/SetupScene.qml"),
                       {{"controller", QVariant::fromValue(&closed)}}, {760, 1900});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();
    EXPECT_TRUE(view.shown("storeWarning"));
    EXPECT_EQ(view.text("storeWarningText"), unopened.error());
    EXPECT_FALSE(view.find("modelButton")->isEnabled());
    view.scene.save(QStringLiteral("setup"), QStringLiteral("Setup-store-failed"));
}

TEST_F(SetupView, PracticeOpensOnEachRisingEdgeOfItsConditionsAndNeverOnAFall) {
    makeReady();
    setState([](auto& s) { s.setupInFront = true; });
    SetupViewBackend page;
    page.setController(controller.get());
    page.setAppState(controller->appState());
    page.setPractice(controller->practice());
    ASSERT_TRUE(model->practice().running());

    // Each condition in turn holds practice back; meeting it again opens a new session.
    const struct {
        const char* name;
        std::function<void(bool)> block;
    } conditions[] = {
        {"Setup in front", [this](bool on) { setState([on](auto& s) { s.setupInFront = !on; }); }},
        {"ready", [this](bool on) { permissions.setMicrophone(!on); }},
        {"dictation busy", [this](bool on) { setState([on](auto& s) { s.dictationBusy = on; }); }},
        {"other work", [this](bool on) { setState([on](auto& s) { s.otherWork = on; }); }},
    };
    for (const auto& condition : conditions) {
        SCOPED_TRACE(condition.name);
        condition.block(true);
        model->practice().abandon();
        EXPECT_FALSE(model->practice().running()) << "a falling condition opens nothing";
        const auto before = model->practice().sessionID();
        condition.block(false);
        EXPECT_TRUE(model->practice().running());
        EXPECT_NE(model->practice().sessionID(), before);
    }
    // The fifth: a session that closes while everything holds is a rising edge too.
    model->practice().abandon();
    EXPECT_TRUE(model->practice().running());

    // A change while practice runs opens nothing new.
    const auto session = model->practice().sessionID();
    setState([](auto& s) { s.exporting = true; });
    EXPECT_EQ(model->practice().sessionID(), session);
}

TEST_F(SetupView, APracticeShowsItsWordsInTheBoxAndSavesNothing) {
    makeReady();
    setState([](auto& s) { s.setupInFront = true; });
    auto view = show();
    ASSERT_TRUE(model->practice().running());

    // During the dictation the box draws the capsule with stop, cancel and dismiss only.
    auto environment = FlowFixture::environment();
    environment.setupVisible = true;
    environment.setupInFront = true;
    seams.capture->seconds = 1.0;
    model->begin(environment, clock.now());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
    view->settle();
    EXPECT_EQ(practice(*view)->area(), "capsule");
    EXPECT_TRUE(view->shown("practiceCapsule"));
    EXPECT_FALSE(view->shown("practiceRhythm"));
    auto* capsule = practice(*view)->capsule();
    QStringList buttons;
    for (const QVariant& button : capsule->leadingButtons() + capsule->trailingButtons())
        buttons << button.toMap().value("name").toString();
    EXPECT_FALSE(buttons.isEmpty());
    for (const QString& name : buttons)
        EXPECT_TRUE(name == "stop" || name == "cancel" || name == "done") << name.toStdString();
    saveBoth(*view, "practice-listening");
    model->finish();
    settle();
    view->settle();

    EXPECT_EQ(practice(*view)->area(), "transcript");
    EXPECT_EQ(view->find("practiceTranscript")->property("text").toString(), "hello world");
    EXPECT_EQ(view->text("practiceResultMessage"), QString::fromUtf8(PracticeModel::recognizedText));
    EXPECT_TRUE(view->find("practiceTryAgain")->isEnabled());
    EXPECT_FALSE(view->shown("practiceRhythm"));
    EXPECT_EQ(*history->store()->count(HistoryFilter::everything()), 0);
    saveBoth(*view, "practice-words");
    setState([](auto& s) { s.otherWork = true; });
    view->settle();
    EXPECT_FALSE(view->find("practiceTryAgain")->isEnabled());
    setState([](auto& s) { s.otherWork = false; });

    // Try Again opens a new session and brings the rhythm back.
    view->click("practiceTryAgain");
    EXPECT_TRUE(model->practice().text().isEmpty());
    EXPECT_TRUE(view->shown("practiceRhythm"));

    // No words: the rhythm and the message, and no Try Again.
    seams.speech->text = QString();
    practise();
    view->settle();
    EXPECT_EQ(practice(*view)->area(), "message");
    EXPECT_TRUE(view->shown("practiceRhythm"));
    EXPECT_EQ(view->text("practiceMessage"), QString::fromUtf8(PracticeModel::noSpeechText));
    EXPECT_FALSE(view->shown("practiceTryAgain"));
    saveBoth(*view, "practice-no-speech");

    // Not ready: dimmed, and no trace of the earlier practice.
    permissions.setMicrophone(false);
    view->settle();
    EXPECT_EQ(practice(*view)->area(), "");
    EXPECT_FALSE(view->shown("practiceRhythm"));
    EXPECT_FALSE(view->shown("practiceMessage"));
    EXPECT_TRUE(view->warnings.isEmpty()) << view->warnings.join("\n").toStdString();
}

TEST(SetupTexts, PercentagesFollowTheLocale) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(percentText(0.42), "42%");
    EXPECT_EQ(percentText(0.004), "0%");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(percentText(0.42), QString::fromUtf8("42\u00a0%"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

}  // namespace
}  // namespace quillora::test
