#include "app/shell/app_delegate.h"

#include "../controller/controller_fixture.h"
#include "app/controller/app_controller_shell.h"
#include "app/controller/media_import.h"
#include "app/models/history_model_fixture.h"
#include "app/models/privacy_model.h"
#include "app/models/update_checking.h"
#include "context/contexts/context_rules.h"
#include "context/contexts_model.h"
#include "desktop/insertion/text_insertion.h"
#include "support/clipboard_manager_fixture.h"
#include "support/quick_screens.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QMimeData>
#include <QQmlEngine>
#include <QQuickWindow>

namespace quillora {
namespace {

class AppDelegateTest : public test::ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        engine.addImportPath(QStringLiteral("qrc:/"));
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        delegate.reset();
        ControllerFixture::TearDown();
    }

    AppDelegate& launch(std::shared_ptr<UpdateChecking> updates = nullptr) {
        make();
        delegate = std::make_unique<AppDelegate>(shellParts(*controller), engine);
        delegate->openLinks = [this](const QStringList& urls) {
            steps << QStringLiteral("links %1 with %2 importing").arg(urls.join(u' ')).arg(controller->importing());
        };
        delegate->quit = [this] { ++quits; };
        delegate->launch(std::move(updates));
        QObject::connect(&controller->mediaImport(), &MediaImport::importingChanged, [this] {
            if (controller->importing() > 0) steps << QStringLiteral("importing %1").arg(controller->importing());
        });
        QObject::connect(&controller->navigation(), &MainNavigation::windowOpenChanged, [this] {
            if (controller->navigation().windowOpen())
                steps << QStringLiteral("shown at ") + controller->navigation().sectionName();
        });
        return *delegate;
    }

    // A first run opens Setup; these tests start from the tray alone.
    void closeWindow() {
        if (QQuickWindow* window = delegate->mainWindow().window()) window->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->navigation().windowOpen(); }, 5000));
    }

    [[nodiscard]] QString wav(const QString& name) const {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(test::writeToneRecording(path, 0.5));
        return QUrl::fromLocalFile(path).toString();
    }

    static QStringList titles(const QMenu& menu) {
        QStringList titles;
        for (const QAction* action : menu.actions()) {
            if (!action->isVisible()) continue;
            titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
        }
        return titles;
    }

    QQmlEngine engine;
    std::unique_ptr<AppDelegate> delegate;
    QStringList steps;
    int quits = 0;
};

class CountingUpdates final : public UpdateChecking {
public:
    [[nodiscard]] bool automaticallyChecks() const override { return true; }
    void setAutomaticallyChecks(bool) override {}
    void checkForUpdates() override { ++checks; }
    int checks = 0;
};

TEST_F(AppDelegateTest, OpensTheLinksFirstThenImportsTheFilesInOneCallAndShowsRecordingsOnce) {
    auto& app = launch();
    closeWindow();
    steps.clear();
    const QString first = wav(QStringLiteral("first.wav"));
    const QString second = wav(QStringLiteral("second.wav"));
    const QString text = QUrl::fromLocalFile(folder.filePath(QStringLiteral("notes.txt"))).toString();
    app.open({first, QStringLiteral("quillora://stop"), text, second});
    ASSERT_GE(steps.size(), 3);
    EXPECT_EQ(steps.mid(0, 3),
              (QStringList{QStringLiteral("links %1 quillora://stop %2 %3 with 0 importing").arg(first, text, second),
                           QStringLiteral("importing 2"), QStringLiteral("shown at recordings")}));
    // A short file's conversion can finish before the call returns: then its import has counted
    // down and shows its recording already.
    for (const QString& step : steps.mid(3))
        EXPECT_TRUE(step.startsWith(QStringLiteral("importing "))) << step.toStdString();
    if (steps.size() == 3) {
        EXPECT_EQ(controller->navigation().recordingPath(), QList<QUuid>());
    }
    ASSERT_NE(app.mainWindow().window(), nullptr) << app.mainWindow().errors().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->importing() == 0; }, 20000));
}

TEST_F(AppDelegateTest, LinksAloneAndOtherFilesOpenNoWindow) {
    auto& app = launch();
    closeWindow();
    controller->navigation().setSection(MainSection::contexts);
    steps.clear();
    app.open({QStringLiteral("quillora://dictate?language=de")});
    app.open({QUrl::fromLocalFile(folder.filePath(QStringLiteral("notes.txt"))).toString(),
              QUrl::fromLocalFile(folder.filePath(QStringLiteral("take.zzqx"))).toString(),
              QStringLiteral("https://example.com/talk.mp3")});
    EXPECT_EQ(steps.size(), 2) << steps.join(u'\n').toStdString();
    EXPECT_FALSE(controller->navigation().windowOpen());
    EXPECT_EQ(controller->navigation().section(), MainSection::contexts);
    EXPECT_EQ(controller->importing(), 0);
}

TEST_F(AppDelegateTest, QuitsAtOnceWhenNothingIsBusyAndOnlyOnce) {
    auto& app = launch();
    app.requestQuit();
    EXPECT_EQ(quits, 1);
    app.requestQuit();
    EXPECT_EQ(quits, 1) << "one quit per process";
}

TEST_F(AppDelegateTest, QuitsOnceAfterTheWorkUnderWayWhenBusy) {
    auto& app = launch();
    controller->shortcuts().beginCapture();
    ASSERT_TRUE(controller->otherWork());
    app.requestQuit();
    app.requestQuit();
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(quits, 1);
}

// A quit while a paste waits for its confirmation: the user's clipboard goes back before the
// clipboard manager is handed what is on it, so the manager keeps the user's, not the transcript.
TEST_F(AppDelegateTest, QuittingWhileAPasteIsUnconfirmedHandsTheManagerTheUsersClipboard) {
    adjustParts = [](AppController::Parts& parts) {
        parts.paste.frontmost = [] { return std::optional(test::ScriptedInsertion::target().application); };
        parts.paste.postPaste = [](PasteKeys) { return true; };
    };
    desktop.accessibility = true;
    auto& app = launch();
    auto* mime = new QMimeData;
    mime->setText(QStringLiteral("the user's own words"));
    mime->setData(QStringLiteral("application/x-quillora-test"), QByteArray("\x01\x02", 2));
    QGuiApplication::clipboard()->setMimeData(mime);
    std::optional<InsertionOutcome> outcome;
    test::runTask(
        controller->textInsertion().insert(QStringLiteral("the transcript"), test::ScriptedInsertion::target(),
                                           std::nullopt, [] { return true; }),
        outcome);
    ASSERT_EQ(outcome, InsertionOutcome::pasteSent());
    ASSERT_TRUE(controller->textInsertion().isRestoring()) << "the confirmation waits for the paste clock";
    ASSERT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("the transcript"));

    test::ClipboardManagerFixture manager(test::ClipboardManagerFixture::Mode::saves);
    app.requestQuit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, 10000));
    EXPECT_EQ(manager.saved("UTF8_STRING"), QByteArray("the user's own words"));
    EXPECT_EQ(manager.saved("application/x-quillora-test"), QByteArray("\x01\x02", 2));
    EXPECT_FALSE(controller->textInsertion().isRestoring());
}

TEST_F(AppDelegateTest, InstallsTheCallbacksAndTheyDoNothingOnceTheDelegateIsGone) {
    auto updates = std::make_shared<CountingUpdates>();
    auto& app = launch(updates);
    EXPECT_EQ(controller->updates, updates);
    ASSERT_TRUE(controller->open && controller->showIndicator && controller->hideIndicator);
    // A first run without model files opened Setup.
    EXPECT_TRUE(controller->navigation().windowOpen());
    EXPECT_EQ(controller->navigation().section(), MainSection::setup);
    // Built hidden soon after the launch, so that the first press does not wait for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.panel().indicator() != nullptr; }, 5000));
    EXPECT_FALSE(app.panel().indicator()->isVisible());
    QQuickWindow* window = app.mainWindow().window();
    ASSERT_NE(window, nullptr) << app.mainWindow().errors().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->grabWindow().save(
        QDir(test::screensFolder(QStringLiteral("shell"))).filePath(QStringLiteral("AppDelegate-first-run.png")));

    // A later launch brings a closed window back at the page it showed.
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller->navigation().windowOpen(); }, 5000));
    app.reopen();
    EXPECT_TRUE(controller->navigation().windowOpen());
    EXPECT_EQ(app.mainWindow().window(), window);
    EXPECT_EQ(controller->navigation().section(), MainSection::setup);

    controller->showIndicator();
    ASSERT_NE(app.panel().indicator(), nullptr);
    controller->hideIndicator();
    EXPECT_FALSE(app.panel().indicator()->isVisible());

    delegate.reset();
    controller->open(Destination::settings());
    controller->showIndicator();
    controller->setupCommands().showSetup();
}

TEST_F(AppDelegateTest, TheTrayMenuShowsTheFirstRunAndIsBuiltAgainOnlyForAChange) {
    auto updates = std::make_shared<CountingUpdates>();
    auto& app = launch(updates);
    TrayMenu* tray = app.tray();
    ASSERT_NE(tray, nullptr);
    QTest::qWait(50);
    QMenu& menu = tray->menu();
    const QString line = tray->status().line;
    EXPECT_FALSE(line.isEmpty());
    EXPECT_EQ(titles(menu), (QStringList{line, "Finish Setup…", "—", "Writing Style", "Project", "Open Quillora",
                                         "Settings…", "—", "Check for Updates…", "Quit Quillora"}));
    EXPECT_FALSE(menu.actions().front()->isEnabled()) << "the status line is no item to choose";
    EXPECT_EQ(tray->trayIcon().toolTip(), QStringLiteral("Quillora"));

    const int builds = tray->builds();
    tray->refresh();
    Q_EMIT controller->dictationModel().presenter().messageChanged();
    QTest::qWait(20);
    EXPECT_EQ(tray->builds(), builds) << "nothing it shows changed";

    const auto trigger = [&](const QString& title) {
        for (QAction* action : menu.actions())
            if (action->text() == title) return action->trigger(), true;
        return false;
    };
    ASSERT_TRUE(trigger(QStringLiteral("Check for Updates…")));
    EXPECT_EQ(updates->checks, 1);
    ASSERT_TRUE(trigger(QStringLiteral("Settings…")));
    EXPECT_EQ(controller->navigation().section(), MainSection::settings);
    ASSERT_TRUE(trigger(QStringLiteral("Finish Setup…")));
    EXPECT_EQ(controller->navigation().section(), MainSection::setup);
    ASSERT_TRUE(trigger(QStringLiteral("Quit Quillora")));
    EXPECT_EQ(quits, 1);

    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    menu.grab().save(
        QDir(test::screensFolder(QStringLiteral("shell"))).filePath(QStringLiteral("TrayMenu-first-run.png")));
    menu.hide();
}

TEST_F(AppDelegateTest, WithoutAnUpdaterTheMenusOfferNoUpdateCheck) {
    auto& app = launch();
    EXPECT_FALSE(controller->updates);
    EXPECT_FALSE(titles(app.tray()->menu()).contains(QStringLiteral("Check for Updates…")));
    for (const auto& menu : app.mainWindow().commands().menus())
        for (const auto& item : menu.items) EXPECT_NE(item.title, QStringLiteral("Check for Updates…"));
}

// A pop-up that was open once still has its list's rows when its page goes for the next one:
// every kind of pop-up list, on each page that holds one, dismissed or with a value picked.
TEST_F(AppDelegateTest, LeavingAPageWhosePopUpWasOpenedKeepsTheWindowWhole) {
    const struct {
        const char* name;
        // Closes the open pop-up: dismissed, or a value picked.
        std::function<void(QQuickWindow*, QObject*)> close;
    } closings[] = {
        {"dismissed", [](QQuickWindow*, QObject* popup) { QMetaObject::invokeMethod(popup, "close"); }},
        {"picked",
         [](QQuickWindow* window, QObject*) {
             QTest::keyClick(window, Qt::Key_Down);
             QTest::keyClick(window, Qt::Key_Return);
         }},
    };
    const struct {
        const char* picker;
        MainSection section;
        const char* settingsSection;  // the settings page's own section, when the section is Settings
        const char* page;             // the page that goes
        const char* leaveBy;          // what is clicked to leave it
        const char* arrivesAt;        // the page that comes
        bool writingStyle = false;    // on a writing style's page rather than All Apps
    } pickers[] = {
        {"cleanupPicker", MainSection::contexts, nullptr, "allAppsPage", "sidebar-settings", "settingsPage"},
        {"cleanupPicker", MainSection::contexts, nullptr, "contextDetail", "sidebar-learning", "learningStatus", true},
        {"appearancePicker", MainSection::settings, "general", "generalSettings", "sidebar-contexts", "allAppsPage"},
        {"microphonePicker", MainSection::settings, "recording", "recordingSettings", "section-general",
         "generalSettings"},
        {"modelInMemoryPicker", MainSection::settings, "recording", "recordingSettings", "sidebar-dictations",
         "historyList"},
    };
    auto& app = launch();
    // The model-in-memory choice is offered once the local model is allowed.
    controller->privacy().setGrant(Grant::languageModel, true);
    QQuickWindow* window = app.mainWindow().window();
    ASSERT_NE(window, nullptr) << app.mainWindow().errors().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->setGeometry(0, 0, 1080, 720);
    const auto click = [&](QQuickItem* item) {
        QTest::mouseClick(window, Qt::LeftButton, {}, test::sceneRect(item).center().toPoint());
    };
    const auto find = [&](const QString& name) { return test::findItem(window->contentItem(), name); };
    const auto shown = [&](const QString& name) {
        QQuickItem* item = find(name);
        return item && item->isVisible() ? item : nullptr;
    };
    for (const auto& p : pickers) {
        for (const auto& c : closings) {
            SCOPED_TRACE(std::string(p.picker) + " " + c.name);
            std::optional<QUuid> context;
            if (p.writingStyle) context = controller->contexts().store().contexts.front().id;
            controller->navigation().setContext(context);
            controller->navigation().setSection(p.section);
            if (p.settingsSection) {
                QQuickItem* tab = nullptr;
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return (tab = shown(QStringLiteral("section-") + p.settingsSection)); }, 5000));
                click(tab);
            }
            QQuickItem* picker = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] { return (picker = shown(QString::fromLatin1(p.picker))); }, 5000));
            ASSERT_NE(find(QString::fromLatin1(p.page)), nullptr);
            auto* popup = picker->property("popup").value<QObject*>();
            ASSERT_NE(popup, nullptr);
            // As a click on it does; the page may hold it below the fold of the test's small screen.
            picker->forceActiveFocus();
            QMetaObject::invokeMethod(popup, "open");
            ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }, 5000));
            if (std::string(c.name) == "dismissed")
                window->grabWindow().save(
                    QDir(test::screensFolder(QStringLiteral("shell")))
                        .filePath(QStringLiteral("AppDelegate-%1-%2-pop-up.png").arg(p.page, p.picker)));
            c.close(window, popup);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }, 5000));

            QQuickItem* leave = shown(QString::fromLatin1(p.leaveBy));
            ASSERT_NE(leave, nullptr);
            click(leave);
            // The page that held the pop-up is deleted on a later turn.
            ASSERT_TRUE(QTest::qWaitFor([&] { return find(QString::fromLatin1(p.arrivesAt)) != nullptr; }, 5000));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QTest::qWait(100);
            EXPECT_NE(find(QString::fromLatin1(p.arrivesAt)), nullptr);
            EXPECT_EQ(find(QString::fromLatin1(p.page)), nullptr);
        }
    }
}

// A project's Add Folder… asks the desktop's open panel for a folder, starting at home, and the
// chosen folder joins the project.
TEST_F(AppDelegateTest, AddFolderAsksTheOpenPanelForAFolderFromHome) {
    auto& app = launch();
    const auto project = controller->contexts().addProject();
    ASSERT_TRUE(project);
    controller->navigation().setContext(project->id);
    app.show(Destination::contexts());
    QQuickWindow* window = app.mainWindow().window();
    ASSERT_NE(window, nullptr) << app.mainWindow().errors().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QQuickItem* add = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (add = test::findItem(window->contentItem(), QStringLiteral("addFolder"))) != nullptr; }, 5000));
    QMetaObject::invokeMethod(add, "clicked");
    ASSERT_EQ(panels->opens.size(), 1u);
    const OpenPanelRequest& request = panels->opens.front();
    EXPECT_FALSE(request.chooseFiles);
    EXPECT_TRUE(request.chooseFolders);
    EXPECT_FALSE(request.multiple);
    EXPECT_EQ(request.prompt, QStringLiteral("Choose"));
    EXPECT_EQ(request.directory, QDir::homePath());

    const QString chosen = folder.filePath(QStringLiteral("atlas"));
    ASSERT_EQ(panels->waiting.size(), 1u);
    panels->waiting.front()(QList<QUrl>{QUrl::fromLocalFile(chosen)});
    EXPECT_EQ(ContextRules::folders(*controller->contexts().store()[project->id]), QStringList{chosen});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QQuickItem* row = test::findItem(window->contentItem(), QStringLiteral("removeFolder"));
            return row && row->isVisible();
        },
        5000));
}

// Quitting as the process does, from every page with rows in both lists: the quit's own steps,
// then the shutdown the application runs as its loop ends, then the delegate with its window.
class QuitFromAPage : public AppDelegateTest, public testing::WithParamInterface<MainSection> {};

TEST_P(QuitFromAPage, TakesTheWindowDownWhole) {
    auto& app = launch();
    HistoryStore& store = *controller->historyModel().store();
    std::vector<test::Row> rows = test::dictations(6);
    for (int i = 0; i < 3; ++i)
        rows.push_back({.timestamp = test::berlin(2026, 5, 30, 9, i),
                        .kind = HistoryKind::recording,
                        .status = DictationStatus::transcribed,
                        .transcript = QStringLiteral("A recording")});
    test::insert(store, rows);
    const QUuid dictation = rows.front().id;
    const QUuid recording = rows.back().id;
    const Destination destinations[] = {Destination::dictations(dictation),
                                        Destination::recordings(recording),
                                        Destination::contexts(),
                                        Destination::learning(),
                                        Destination::setup(),
                                        Destination::settings()};
    for (const auto& destination : destinations)
        if (destination.section() == GetParam()) app.show(destination);
    QQuickWindow* window = app.mainWindow().window();
    ASSERT_NE(window, nullptr) << app.mainWindow().errors().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    if (GetParam() == MainSection::dictations || GetParam() == MainSection::recordings) {
        QQuickItem* list = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                list = test::findItem(window->contentItem(), QStringLiteral("historyList"));
                return list && list->property("count").toInt() > 0 &&
                       test::findItem(window->contentItem(), QStringLiteral("historyDetail"));
            },
            5000));
    }
    QTest::qWait(100);
    window->grabWindow().save(
        QDir(test::screensFolder(QStringLiteral("shell")))
            .filePath(QStringLiteral("AppDelegate-quit-from-%1.png").arg(controller->navigation().sectionName())));

    app.requestQuit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 5000));
    // As the application's loop ends: the shutdown, then what was deleted later meanwhile, then the
    // window. Its pages are laid out no more while it goes: a layout half taken down met items
    // already freed.
    controller->quitCommands().shutdown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QQuickItem* content = test::findItem(window->contentItem(), QStringLiteral("mainWindowView"));
    ASSERT_NE(content, nullptr);
    int resized = 0;
    QObject::connect(content, &QQuickItem::heightChanged, [&] { ++resized; });
    QObject::connect(content, &QQuickItem::widthChanged, [&] { ++resized; });
    delegate.reset();
    EXPECT_EQ(resized, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryPage, QuitFromAPage,
                         testing::Values(MainSection::dictations, MainSection::recordings, MainSection::contexts,
                                         MainSection::learning, MainSection::setup, MainSection::settings),
                         [](const testing::TestParamInfo<MainSection>& info) {
                             return MainSections::name(info.param).toStdString();
                         });

}  // namespace
}  // namespace quillora
