#include "app/shell/main_window.h"

#include "app/models/history_model_fixture.h"
#include "app/shell/importable_files.h"
#include "app/shell/window_frame.h"
#include "design/quillora_design.h"
#include "desktop/shortcut/x11_test_client.h"
#include "foundation/defaults.h"
#include "support/quick_screens.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <optional>

namespace quillora {
namespace {

QUrl file(const QString& path) { return QUrl::fromLocalFile(path); }

TEST(ImportableFiles, KeepsAudioAndVideoFilesInOrderByTheirExtension) {
    struct Case {
        const char* name;
        QList<QUrl> dropped;
        QList<QUrl> kept;
    };
    const Case cases[] = {
        {"a wav and a text", {file("/tmp/a.txt"), file("/tmp/b.wav")}, {file("/tmp/b.wav")}},
        {"only texts", {file("/tmp/a.txt"), file("/tmp/notes.md")}, {}},
        {"a movie", {file("/tmp/clip.mov")}, {file("/tmp/clip.mov")}},
        {"several kinds in order",
         {file("/tmp/z.mp4"), file("/tmp/a.mp3"), file("/tmp/m.flac"), file("/tmp/k.mkv")},
         {file("/tmp/z.mp4"), file("/tmp/a.mp3"), file("/tmp/m.flac"), file("/tmp/k.mkv")}},
        {"a web link", {QUrl(QStringLiteral("https://example.com/talk.mp3"))}, {}},
        {"no extension", {file("/tmp/recording")}, {}},
        {"an unknown extension", {file("/tmp/take.zzqx")}, {}},
        {"an opus file", {file("/tmp/voice.opus")}, {file("/tmp/voice.opus")}},
        // File links whose path FFmpeg would take for an address or a path from anywhere.
        {"a file link holding a web address", {QUrl(QStringLiteral("file:http://127.0.0.1:9/x.mp3"))}, {}},
        {"a relative file link", {QUrl(QStringLiteral("file:relative.wav"))}, {}},
        {"a file link to another host", {QUrl(QStringLiteral("file://otherhost/tmp/x.mp3"))}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ImportableFiles::of(c.dropped), c.kept) << c.name;
}

struct ViewCalls {
    int showSetup = 0;
    int refreshPermissions = 0;
    std::vector<QList<QUrl>> imports;
    MainWindowViewBackend::Services services() {
        return {[this] { ++showSetup; }, [this] { ++refreshPermissions; },
                [this](const QList<QUrl>& urls) { imports.push_back(urls); }};
    }
};

TEST(MainWindowView, GoMovesToTheSectionButLeavesSetupToTheController) {
    struct Case {
        MainSection from, to, after;
        int showSetup, refreshPermissions;
    };
    const Case cases[] = {
        {MainSection::dictations, MainSection::recordings, MainSection::recordings, 0, 0},
        {MainSection::dictations, MainSection::contexts, MainSection::contexts, 0, 0},
        {MainSection::settings, MainSection::learning, MainSection::learning, 0, 0},
        {MainSection::dictations, MainSection::settings, MainSection::settings, 0, 1},
        {MainSection::settings, MainSection::settings, MainSection::settings, 0, 1},
        {MainSection::contexts, MainSection::setup, MainSection::contexts, 1, 0},
        {MainSection::setup, MainSection::dictations, MainSection::dictations, 0, 0},
    };
    for (const auto& c : cases) {
        MainNavigation navigation;
        navigation.setSection(c.from);
        ViewCalls calls;
        MainWindowViewBackend view(navigation, calls.services());
        view.go(c.to);
        EXPECT_EQ(navigation.section(), c.after) << MainSections::name(c.to).toStdString();
        EXPECT_EQ(calls.showSetup, c.showSetup) << MainSections::name(c.to).toStdString();
        EXPECT_EQ(calls.refreshPermissions, c.refreshPermissions) << MainSections::name(c.to).toStdString();
    }
    // Settings re-reads the permissions before the page shows.
    MainNavigation navigation;
    MainSection atRefresh = MainSection::setup;
    MainWindowViewBackend view(navigation, {{}, [&] { atRefresh = navigation.section(); }, {}});
    view.go(QStringLiteral("settings"));
    EXPECT_EQ(atRefresh, MainSection::dictations);
    view.go(QStringLiteral("nowhere"));
    EXPECT_EQ(navigation.section(), MainSection::settings);
}

TEST(MainWindowView, ADropImportsOnlyItsAudioAndVideoInOneCallAndKeepsTheSection) {
    MainNavigation navigation;
    navigation.setSection(MainSection::contexts);
    ViewCalls calls;
    MainWindowViewBackend view(navigation, calls.services());
    view.setDropping(true);
    EXPECT_FALSE(view.drop({file("/tmp/a.txt"), QUrl(QStringLiteral("https://example.com/"))}));
    EXPECT_TRUE(calls.imports.empty());
    EXPECT_FALSE(view.dropping());
    EXPECT_TRUE(view.drop({file("/tmp/a.wav"), file("/tmp/b.txt"), file("/tmp/c.mov")}));
    ASSERT_EQ(calls.imports.size(), 1u);
    EXPECT_EQ(calls.imports[0], (QList<QUrl>{file("/tmp/a.wav"), file("/tmp/c.mov")}));
    EXPECT_EQ(navigation.section(), MainSection::contexts);
}

TEST(MainWindowView, PagesComeFromTheTableElseAPlaceholderTitledForTheSection) {
    MainNavigation navigation;
    const QUrl history(QStringLiteral("qrc:/somewhere/History.qml"));
    QObject controller;
    MainWindowViewBackend view(navigation, {},
                               {{{MainSection::dictations, history}},
                                {{"controller", QVariant::fromValue(&controller)}, {"kind", "any"}},
                                {{MainSection::dictations, {{"kind", "dictation"}}}}});
    EXPECT_EQ(view.pageSource(), history);
    EXPECT_EQ(view.pageProperties().value("controller").value<QObject*>(), &controller);
    // A section's own properties go over those every page gets.
    EXPECT_EQ(view.pageProperties().value("kind").toString(), "dictation");
    EXPECT_FALSE(view.pageProperties().contains("title"));
    QSignalSpy page(&view, &MainWindowViewBackend::pageChanged);
    navigation.setSection(MainSection::learning);
    EXPECT_EQ(page.count(), 1);
    EXPECT_EQ(view.pageSource(), MainWindowViewBackend::placeholder);
    EXPECT_EQ(view.pageProperties().value("title"), QStringLiteral("Learning"));
}

TEST(WindowFrame, KeepsAFrameInSightOfTheScreensThereAreNow) {
    const std::vector<QRect> screens = {QRect(0, 0, 1920, 1050), QRect(1920, 0, 1440, 900)};
    const QSize minimum(760, 520);
    struct Case {
        const char* name;
        QRect saved;
        std::size_t primary;
        QRect expected;
    };
    const Case cases[] = {
        {"inside the first screen", {100, 80, 1080, 720}, 0, {100, 80, 1080, 720}},
        {"inside the second", {2000, 50, 900, 600}, 0, {2000, 50, 900, 600}},
        {"on a screen that is gone", {5000, 1400, 1080, 720}, 0, {840, 330, 1080, 720}},
        {"gone, with the second as primary", {-4000, 200, 1080, 720}, 1, {1920, 180, 1080, 720}},
        {"hanging off the right edge", {1000, 100, 1080, 720}, 0, {840, 100, 1080, 720}},
        {"mostly on the second", {2800, 100, 1080, 720}, 0, {2280, 100, 1080, 720}},
        {"larger than its screen", {1900, -50, 1600, 1000}, 0, {1920, 0, 1440, 900}},
        {"smaller than the minimum: raised to it", {3000, 0, 700, 500}, 0, {2600, 0, 760, 520}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowFrame::clamped(c.saved, screens, c.primary, minimum), c.expected) << c.name;
    EXPECT_EQ(WindowFrame::clamped({0, 0, 800, 600}, {QRect(0, 0, 640, 480)}, 0, minimum), QRect(0, 0, 760, 520));
    EXPECT_EQ(WindowFrame::centred({1080, 720}, {0, 25, 1920, 1050}), QRect(420, 190, 1080, 720));
}

TEST(WindowFrame, ReadsOnlyACompleteFrameBack) {
    auto defaults = Defaults::inMemory();
    const QString name = QStringLiteral("QuilloraMain");
    EXPECT_EQ(WindowFrame::read(*defaults, name), std::nullopt);
    WindowFrame::write(*defaults, name, {-30, 40, 900, 600});
    EXPECT_EQ(WindowFrame::read(*defaults, name), QRect(-30, 40, 900, 600));
    const QVariant damaged[] = {
        QStringLiteral("10 10 900 600"),
        QVariantMap{{"x", 1}, {"y", 2}, {"width", 900}},
        QVariantMap{{"x", 1}, {"y", 2}, {"width", 0}, {"height", 600}},
        QVariantMap{{"x", "1"}, {"y", 2}, {"width", 900}, {"height", 600}},
        QVariantMap{{"x", 1.5}, {"y", 2}, {"width", 900}, {"height", 600}},
        QVariantMap{{"x", 1e12}, {"y", 2}, {"width", 900}, {"height", 600}},
    };
    for (const auto& value : damaged) {
        defaults->set(name, value);
        EXPECT_EQ(WindowFrame::read(*defaults, name), std::nullopt) << value.toString().toStdString();
    }
}

// The minimum size the window asks the window manager for, from WM_NORMAL_HINTS.
QSize minimumHint(QWindow& window) {
    auto* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    auto* reply = xcb_get_property_reply(connection,
                                         xcb_get_property(connection, 0, xcb_window_t(window.winId()),
                                                          XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
                                         nullptr);
    QSize size;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 7 * 4) {
        const auto* hints = static_cast<const int32_t*>(xcb_get_property_value(reply));
        if (hints[0] & 16) size = QSize(hints[5], hints[6]);  // PMinSize
    }
    free(reply);
    return size;
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::pinTimeZone(); }
    MainWindowTest() {
        engine.addImportPath(QStringLiteral("qrc:/"));
        // As in the application, closing the window leaves the process running.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    MainWindow::Services services() {
        MainWindow::Services s;
        s.navigation = &navigation;
        s.dictations = dictations.get();
        s.recordings = recordings.get();
        s.defaults = defaults.get();
        s.view = {[this] { navigation.setSection(MainSection::setup); },
                  [this] {
                      ++refreshes;
                      windowOpenAtRefresh = navigation.windowOpen();
                  },
                  {}};
        return s;
    }
    void openHistory(const std::vector<test::Row>& rows) {
        test::writeStore(folder.path(), rows);
        dictations = std::make_unique<HistoryModel>(folder.path());
        recordings = std::make_unique<HistoryModel>(
            *dictations, HistoryFilter{false, HistoryFilter::Project::any(), HistoryKind::recording, std::nullopt});
    }
    static QRect screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    QQmlEngine engine;
    MainNavigation navigation;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    test::TempFolder folder;
    std::unique_ptr<HistoryModel> dictations, recordings;
    int refreshes = 0;
    bool windowOpenAtRefresh = true;
};

TEST_F(MainWindowTest, FirstShowCentresTheWindowAndClosingOnlyHidesIt) {
    MainWindow main(engine, services());
    EXPECT_EQ(main.window(), nullptr);
    main.showMainWindow();
    auto* window = main.window();
    ASSERT_NE(window, nullptr) << main.errors().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->title(), QStringLiteral("Quillora"));
    EXPECT_EQ(window->geometry(), WindowFrame::centred({1080, 720}, screen()));
    EXPECT_EQ(window->minimumSize(), QSize(760, 520));
    EXPECT_EQ(minimumHint(*window), QSize(760, 520));
    EXPECT_TRUE(navigation.windowOpen());

    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !navigation.windowOpen(); }, 3000));
    EXPECT_FALSE(window->isVisible());
    navigation.setSection(MainSection::contexts);
    main.showMainWindow();
    EXPECT_EQ(main.window(), window);
    EXPECT_TRUE(navigation.windowOpen());
    EXPECT_EQ(navigation.section(), MainSection::contexts);
    // Showing it while open brings it forward only.
    main.showMainWindow();
    EXPECT_EQ(main.window(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, TheFrameIsSavedAndRestoredKeptOnAScreenThatIsThere) {
    {
        MainWindow main(engine, services());
        main.showMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.window()));
        main.window()->setGeometry(0, 0, 800, 560);
        const auto saved = [&] { return WindowFrame::read(*defaults, QStringLiteral("QuilloraMain")); };
        ASSERT_TRUE(QTest::qWaitFor([&] { return saved() == QRect(0, 0, 800, 560); }, 3000));
    }
    struct Case {
        const char* name;
        QRect saved, shown;
    };
    // The test screen is 640 × 480, smaller than the window's minimum.
    const Case cases[] = {
        {"as it was saved", {0, 0, 760, 520}, {0, 0, 760, 520}},
        {"on a screen that is gone", {3000, 2000, 900, 600}, {0, 0, 760, 520}},
        {"partly above and left", {-300, -200, 1000, 700}, {0, 0, 760, 520}},
    };
    ASSERT_EQ(screen(), QRect(0, 0, 640, 480));
    for (const auto& c : cases) {
        WindowFrame::write(*defaults, QStringLiteral("QuilloraMain"), c.saved);
        MainWindow main(engine, services());
        main.showMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.window())) << c.name;
        EXPECT_EQ(main.window()->geometry(), c.shown) << c.name;
    }
}

TEST_F(MainWindowTest, ShowingADestinationPreparesItsPageFirst) {
    const test::Row recording{.timestamp = test::berlin(2026, 6, 2, 9), .kind = HistoryKind::recording};
    auto rows = test::dictations(3);
    rows.push_back(recording);
    openHistory(rows);
    const QUuid kept = rows[1].id;
    MainWindow main(engine, services());

    main.show(Destination::dictations(kept));
    EXPECT_EQ(navigation.section(), MainSection::dictations);
    EXPECT_EQ(dictations->selectedID(), kept);
    EXPECT_EQ(navigation.dictationPath(), QList<QUuid>{kept});
    EXPECT_TRUE(navigation.windowOpen());

    // A gone entry refreshes the list and leaves the detail as it was.
    main.show(Destination::dictations(QUuid::createUuid()));
    EXPECT_EQ(navigation.dictationPath(), QList<QUuid>{kept});
    EXPECT_EQ(navigation.section(), MainSection::dictations);

    navigation.setRecordingPath({rows[0].id});
    main.show(Destination::recordings());
    EXPECT_EQ(navigation.section(), MainSection::recordings);
    EXPECT_EQ(navigation.recordingPath(), QList<QUuid>{rows[0].id});
    main.show(Destination::recordings(recording.id));
    EXPECT_EQ(recordings->selectedID(), recording.id);
    EXPECT_EQ(navigation.recordingPath(), QList<QUuid>{recording.id});

    main.window()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !navigation.windowOpen(); }, 3000));
    main.show(Destination::settings());
    EXPECT_EQ(refreshes, 1);
    EXPECT_FALSE(windowOpenAtRefresh);
    EXPECT_EQ(navigation.section(), MainSection::settings);
    main.show(Destination::learning());
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(navigation.section(), MainSection::learning);
}

TEST_F(MainWindowTest, EachSectionIsDrawnWithItsSidebarAndReadinessRow) {
    MainWindow main(engine, services());
    main.showMainWindow();
    auto* window = main.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->setGeometry(0, 0, 1080, 720);
    auto find = [&](const QString& name) { return test::findItem(window->contentItem(), name); };
    auto save = [&](const QString& state) {
        for (int i = 0; i < 10; ++i) QTest::qWait(15);
        const QImage image = window->grabWindow();
        image.save(QDir(test::screensFolder(QStringLiteral("shell")))
                       .filePath(QStringLiteral("MainWindowView-") + state + QStringLiteral(".png")));
        return image;
    };
    ASSERT_NE(find(QStringLiteral("sidebar")), nullptr);
    EXPECT_EQ(find(QStringLiteral("sidebar"))->width(), 220);

    Readiness ready;
    ready.capabilities.permissions = {true, true};
    ready.capabilities.shortcutRegistered = true;
    ready.model = Readiness::Model::ready();
    main.view().setReadiness(ready, QStringLiteral("Ctrl+Alt+Space"), DictationTriggerMode::hold);

    for (const auto section : MainSections::all) {
        navigation.setSection(section);
        save(MainSections::name(section));
        auto* page = find(QStringLiteral("pagePlaceholder"));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->property("title").toString(), MainSections::title(section));
        auto* readiness = find(QStringLiteral("readinessBackground"));
        ASSERT_NE(readiness, nullptr);
        EXPECT_EQ(readiness->property("color").value<QColor>() == QuilloraDesign::shared()->selection(),
                  section == MainSection::setup)
            << MainSections::name(section).toStdString();
        for (const auto other : {MainSection::dictations, MainSection::recordings, MainSection::contexts,
                                 MainSection::learning, MainSection::settings}) {
            auto* row = find(QStringLiteral("sidebar-") + MainSections::name(other));
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->property("selected").toBool(), other == section);
        }
    }
    EXPECT_EQ(find(QStringLiteral("readinessTitle"))->property("text"), QStringLiteral("Ready"));
    EXPECT_EQ(find(QStringLiteral("readinessIcon"))->property("name"), QStringLiteral("checkmark.circle.fill"));

    navigation.setSection(MainSection::dictations);
    Readiness waiting;
    main.view().setReadiness(waiting, QStringLiteral("Ctrl+Alt+Space"), DictationTriggerMode::hold);
    EXPECT_EQ(find(QStringLiteral("readinessIcon"))->property("name"), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(find(QStringLiteral("readinessIcon"))->property("color").value<QColor>(),
              QuilloraDesign::shared()->attention());
    save(QStringLiteral("not-ready"));

    // Clicking the readiness row asks the controller for Setup.
    auto* row = find(QStringLiteral("readinessRow"));
    QTest::mouseClick(window, Qt::LeftButton, {},
                      row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigation.section() == MainSection::setup; }, 3000));

    main.view().setDropping(true);
    EXPECT_TRUE(find(QStringLiteral("dropHint"))->isVisible());
    save(QStringLiteral("dropping"));
    main.view().setDropping(false);
    EXPECT_FALSE(find(QStringLiteral("dropHint"))->isVisible());
}

TEST_F(MainWindowTest, SettingsSetAsideAreToldOnceAboveThePage) {
    const QString path = folder.filePath(QStringLiteral("Defaults.json"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"Contexts\": [");
    }
    defaults = std::make_unique<Defaults>(path);
    ASSERT_TRUE(defaults->unreadable().has_value());
    const QString keptAs = QFileInfo(defaults->unreadable()->keptAs).fileName();

    MainWindow main(engine, services());
    main.showMainWindow();
    auto* window = main.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->setGeometry(0, 0, 1080, 720);
    auto find = [&](const QString& name) { return test::findItem(window->contentItem(), name); };
    auto* notice = find(QStringLiteral("windowNotice"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, 3000));
    const QString text = find(QStringLiteral("windowNoticeText"))->property("text").toString();
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("Your settings couldn’t be read (it isn’t valid JSON), so Quillora set "
                                       "the file aside")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(keptAs)) << text.toStdString();
    // The page moves down to make room, and comes back once the notice is dismissed.
    auto* content = find(QStringLiteral("content"));
    EXPECT_GE(content->y(), notice->height());
    for (int i = 0; i < 10; ++i) QTest::qWait(15);
    window->grabWindow().save(QDir(test::screensFolder(QStringLiteral("shell")))
                                  .filePath(QStringLiteral("MainWindowView-settings-set-aside.png")));

    auto* dismiss = find(QStringLiteral("windowNoticeDismiss"));
    QTest::mouseClick(window, Qt::LeftButton, {},
                      dismiss->mapToScene(QPointF(dismiss->width() / 2, dismiss->height() / 2)).toPoint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }, 3000));
    EXPECT_EQ(content->y(), 0);
    window->close();
    main.showMainWindow();
    EXPECT_FALSE(notice->isVisible());

    // A readable file says nothing.
    auto readable = Defaults::inMemory();
    MainWindow::Services plain = services();
    plain.defaults = readable.get();
    MainWindow other(engine, plain);
    EXPECT_TRUE(other.view().notice().isEmpty());
}

// The menu bar's entry for a menu, found by its title.
QQuickItem* menuBarEntry(QQuickItem* root, const QString& title) {
    if (QByteArray(root->metaObject()->className()).contains("MenuBarItem") && root->property("text") == title)
        return root;
    for (auto* child : root->childItems())
        if (auto* found = menuBarEntry(child, title)) return found;
    return nullptr;
}

TEST_F(MainWindowTest, TheMenuBarCarriesTheCommandsWithTheirKeys) {
    MainWindow main(engine, services());
    main.showMainWindow();
    auto* window = main.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->setGeometry(0, 0, 760, 520);
    // The menus list each command's keys as the desktop writes them.
    const auto menus = main.commands().menuList();
    ASSERT_FALSE(menus.isEmpty());
    const auto application = menus.front().toMap()[QStringLiteral("items")].toList();
    EXPECT_EQ(application.back().toMap()[QStringLiteral("title")], QStringLiteral("Quit Quillora"));
    EXPECT_EQ(application.back().toMap()[QStringLiteral("shortcutText")], QStringLiteral("Ctrl+Q"));
    ASSERT_NE(menuBarEntry(window->contentItem(), QStringLiteral("File")), nullptr);
    for (int i = 0; i < 10; ++i) QTest::qWait(15);
    window->grabWindow().save(
        QDir(test::screensFolder(QStringLiteral("shell"))).filePath(QStringLiteral("MainWindowMenuBar.png")));
}

// A real click of the pointer, through the X server as a hand's, opens a menu of the bar at once:
// in a window just shown, and again after the menu was closed.
TEST_F(MainWindowTest, OneClickOnAMenuOfTheBarOpensIt) {
    MainWindow main(engine, services());
    main.showMainWindow();
    auto* window = main.window();
    ASSERT_NE(window, nullptr) << main.errors().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The bar in sight on the test's small screen.
    window->setGeometry(0, 0, 760, 520);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->position() == QPoint(0, 0); }, 3000));
    test::X11TestClient pointer(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(pointer.isConnected());
    for (const char* title : {"File", "Go", "File"}) {
        SCOPED_TRACE(title);
        QQuickItem* entry = menuBarEntry(window->contentItem(), QString::fromLatin1(title));
        ASSERT_NE(entry, nullptr);
        auto* menu = entry->property("menu").value<QObject*>();
        ASSERT_NE(menu, nullptr);
        ASSERT_FALSE(menu->property("visible").toBool());
        const QPoint at = window->mapToGlobal(test::sceneRect(entry).center().toPoint());
        pointer.moveTo(at.x(), at.y());
        QTest::qWait(50);
        pointer.click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 3000))
            << "one click left the menu closed";
        if (std::string(title) == "File" && menu->property("opened").toBool())
            window->grabWindow().save(QDir(test::screensFolder(QStringLiteral("shell")))
                                          .filePath(QStringLiteral("MainWindow-file-menu.png")));
        QMetaObject::invokeMethod(menu, "close");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 3000));
    }
}

TEST_F(MainWindowTest, TypingInTheSidebarPicksTheFirstSectionThatBeginsSo) {
    MainWindow main(engine, services());
    main.showMainWindow();
    auto* window = main.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* items = test::findItem(window->contentItem(), QStringLiteral("sidebarItems"));
    ASSERT_NE(items, nullptr);
    items->forceActiveFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return items->hasActiveFocus(); }, 3000));
    QTest::keyClick(window, 'l');
    QTest::keyClick(window, 'e');
    EXPECT_EQ(navigation.section(), MainSection::learning);
    QTest::keyClick(window, Qt::Key_Down);
    // Setup comes from the controller's showSetup, here one that goes there.
    EXPECT_EQ(navigation.section(), MainSection::setup);
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_EQ(navigation.section(), MainSection::settings);
    EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace quillora
