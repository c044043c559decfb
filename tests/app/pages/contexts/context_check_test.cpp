#include "app/pages/contexts/context_check.h"

#include "app/pages/contexts/context_detail_backend.h"
#include "context/contexts/selection.h"
#include "contexts_page_fixture.h"
#include "desktop/accessibility/accessibility_suite.h"
#include "support/async_test.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <unistd.h>

#include <csignal>

namespace quillora {
namespace {

using test::makeChat;
using test::makeContext;

}  // namespace

// Lines print as their texts in failures.
void PrintTo(const ContextCheck::Line& line, std::ostream* out) {
    *out << (line.group + " | " + line.name + " | " + line.why).toStdString();
}

namespace {

const AccessibilityApplication editorApp{4242, std::nullopt, QStringLiteral("org.example.Editor")};

// Readers that answer one scripted window and conversation, each after a delay.
struct ScriptedReaders {
    std::optional<FocusedWindow> window;
    std::optional<QStringList> messages;
    std::chrono::milliseconds delay{0};
    int windowReads = 0;
    int conversationReads = 0;

    static QCoro::Task<void> wait(std::chrono::milliseconds delay) {
        if (delay.count() > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(delay);
            co_await timer;
        }
    }
    ContextCheck::Readers readers() {
        ContextCheck::Readers readers;
        readers.window = [this](qint32, QString) -> QCoro::Task<std::optional<FocusedWindow>> {
            ++windowReads;
            const auto answer = window;
            co_await wait(delay);
            co_return answer;
        };
        readers.conversation = [this](ConversationReaders::Reader, qint32,
                                      QString) -> QCoro::Task<std::optional<QStringList>> {
            ++conversationReads;
            co_return messages;
        };
        readers.appName = [](qint32, const QString& bundleID) {
            return bundleID == QLatin1String("org.example.Editor") ? QStringLiteral("Editor") : bundleID;
        };
        return readers;
    }
};

ContextCheck run(std::optional<AccessibilityApplication> previous, const Defaults& defaults,
                 const Capabilities& capabilities, ContextCheck::Readers readers) {
    std::optional<ContextCheck> result;
    test::runTask(ContextCheck::run(std::move(previous), defaults, capabilities, std::move(readers)), result);
    return result.value_or(ContextCheck::noPreviousApp());
}

Capabilities allowing(GrantSet grants) {
    Capabilities capabilities;
    capabilities.permissions = {true, true};
    capabilities.grants = Grants(grants);
    return capabilities;
}

TEST(ContextCheck, TitlesAndMessagesOfTheThreeResults) {
    EXPECT_EQ(ContextCheck::noPreviousApp().title(), "Nothing to check yet");
    EXPECT_EQ(ContextCheck::noPreviousApp().message(),
              "Switch to the app you want to check, then come back and press Check Now.");
    EXPECT_EQ(ContextCheck::unreadable("Editor").title(), "Couldn’t read Editor’s window");
    EXPECT_EQ(ContextCheck::unreadable("Editor").message(), "That app doesn’t share its window with Accessibility.");
    EXPECT_EQ(ContextCheck::found("Editor", {}).title(), "In Editor");

    const struct {
        Pick::Source source;
        const char* why;
    } reasons[] = {
        {Pick::Source::rule(Evidence::app("x")), "You’re dictating into Editor"},
        {Pick::Source::rule(Evidence::website("docs.example")), "The page in Editor is on docs.example"},
        {Pick::Source::rule(Evidence::folder(QDir::homePath() + "/code")), "Editor’s file or folder is inside ~/code"},
        {Pick::Source::rule(Evidence::shownByApp("Atlas")), "Editor shows “Atlas” as the open project."},
        {Pick::Source::rule(Evidence::repository("acme/atlas")), "The page in Editor is the repository acme/atlas"},
        {Pick::Source::rule(Evidence::webAddress()), "The address of the page in Editor names it."},
        {Pick::Source::rule(Evidence::title()), "Editor’s window title names it."},
        {Pick::Source::rule(Evidence::chat()), "Editor shows this chat."},
        {Pick::Source::suggested(Evidence::app("x")),
         "You’re dictating into Editor. Several writing styles can apply there, so when Pick what you’re writing is "
         "on, Quillora detects it while you dictate."},
        {Pick::Source::suggested(Evidence::title()),
         "Editor’s window title names it. Several writing styles can apply there, so when Pick what you’re writing "
         "is on, Quillora detects it while you dictate."},
        {Pick::Source::model("a reply"), "Detected: a reply."},
        {Pick::Source::chosen(), "Chosen in the tray menu, so it applies to every dictation."},
        {Pick::Source::fallback(),
         "Nothing in the window indicates the writing style. When Pick what you’re writing is on, Quillora detects it "
         "while you dictate."},
    };
    for (const auto& reason : reasons)
        EXPECT_EQ(ContextCheckTexts::why(Pick(QUuid(), reason.source), "Editor"), reason.why);
}

// Several Linux terminals share one identifier: the check names the one that was in front by its
// process, not the first that runs.
TEST(ContextCheck, NamesThePreviousApplicationByItsProcess) {
    test::ContextsRig rig;
    ScriptedReaders scripted;
    auto readers = scripted.readers();
    readers.appName = [](qint32 pid, const QString&) {
        return pid == 4242 ? QStringLiteral("Xfce Terminal") : QStringLiteral("XTerm");
    };
    const AccessibilityApplication terminal{4242, std::nullopt, QStringLiteral("com.apple.Terminal")};
    EXPECT_EQ(run(terminal, *rig.defaults, {}, readers).title(), "Couldn’t read Xfce Terminal’s window");
}

TEST(ContextCheck, ExplainsEachGroupAndTheConversationsLanguageWithoutWritingAnything) {
    test::ContextsRig rig;
    Context atlas = makeContext(Context::Group::project, "Atlas");
    atlas.rules = {Rule::name()};
    Context chat = makeChat("Équipe", "org.example.Editor", "Équipe — Atlas");
    chat.learnedLanguage = Language::french;
    chat.effects.language = LanguageChoice::fromConversation();
    rig.seed({atlas, chat});
    const auto stored = [&] {
        QFile file(rig.defaults->filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = stored();

    ScriptedReaders scripted;
    EXPECT_EQ(run(std::nullopt, *rig.defaults, {}, scripted.readers()), ContextCheck::noPreviousApp());
    EXPECT_EQ(scripted.windowReads, 0);
    EXPECT_EQ(run(editorApp, *rig.defaults, {}, scripted.readers()), ContextCheck::unreadable("Editor"));

    scripted.window = FocusedWindow{"org.example.Editor", "Équipe — Atlas", std::nullopt, std::nullopt};
    const auto conversationsOff = allowing({Grant::detectFromWindow});
    const auto result = run(editorApp, *rig.defaults, conversationsOff, scripted.readers());
    ASSERT_EQ(result.kind(), ContextCheck::Kind::found);
    ASSERT_EQ(result.lines().size(), 4);
    EXPECT_EQ(result.lines().at(0).group, "Writing Style");
    EXPECT_EQ(result.lines().at(1), (ContextCheck::Line{"Project", "Atlas", "Editor’s window title names it."}));
    EXPECT_EQ(result.lines().at(2), (ContextCheck::Line{"Chat", "Équipe", "Editor shows this chat."}));
    EXPECT_EQ(result.lines().at(3),
              (ContextCheck::Line{"Language", "French",
                                  "Reading conversations isn’t allowed, so only the chat’s last recognized language is "
                                  "used. French last used in this chat."}));
    EXPECT_EQ(scripted.conversationReads, 0);

    // Without a memory and with nothing clear enough: Automatic.
    const auto noMessages = allowing({Grant::detectFromWindow, Grant::readConversations});
    EXPECT_EQ(stored(), before);
    chat.learnedLanguage.reset();
    ContextStore::update(*rig.defaults, [&](ContextStore& store) { *store.find(chat.id) = chat; });
    const auto unknownApp = run(editorApp, *rig.defaults, noMessages, scripted.readers());
    EXPECT_EQ(unknownApp.lines().at(3),
              (ContextCheck::Line{"Language", "Automatic",
                                  "Quillora doesn’t read conversations in this app, so only the chat’s last recognized "
                                  "language is used. No language was clear enough to use."}));

    // Nothing matched: "None" with the sentence naming the app.
    scripted.window = FocusedWindow{"org.example.Editor", "Untitled", std::nullopt, std::nullopt};
    const auto none = run(editorApp, *rig.defaults, conversationsOff, scripted.readers());
    ASSERT_EQ(none.lines().size(), 3);
    EXPECT_EQ(none.lines().at(1), (ContextCheck::Line{"Project", "None", "Nothing in Editor’s window matches one."}));
    EXPECT_EQ(none.lines().at(2), (ContextCheck::Line{"Chat", "None", "Nothing in Editor’s window matches one."}));

    // The checks wrote nothing: no sightings, detections or learned languages.
    const QByteArray edited = stored();
    EXPECT_NE(before, edited);
    run(editorApp, *rig.defaults, conversationsOff, scripted.readers());
    EXPECT_EQ(stored(), edited);
}

TEST(ContextCheck, TheEditorShowsTheLastCheckToFinishAndTakesAPendingEditIntoAccount) {
    test::ContextsRig rig;
    Context atlas = makeContext(Context::Group::project, "Atlas");
    atlas.rules = {Rule::name()};
    rig.seed({atlas});
    auto& page = rig.start(std::chrono::milliseconds(60'000));
    rig.allow({Grant::detectFromWindow});
    ScriptedReaders slow;
    slow.window = FocusedWindow{"org.example.Editor", "Atlas plan", std::nullopt, std::nullopt};
    slow.delay = std::chrono::milliseconds(400);
    ScriptedReaders fast = slow;
    fast.window->title = "Orion plan";
    fast.delay = std::chrono::milliseconds(0);

    page.setSelected(uuidText(atlas.id));
    auto* detail = page.detail();
    ASSERT_TRUE(detail);
    EXPECT_FALSE(detail->hasResult());
    rig.previous = editorApp;
    // Renamed a moment before: still waiting for its save, yet checked.
    detail->editName("Orion");
    page.checkReaders = slow.readers();
    detail->check();
    page.checkReaders = fast.readers();
    detail->check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return detail->hasResult(); }, 5000));
    EXPECT_EQ(detail->resultLines().at(1).toMap().value("name"), "Orion");
    QTest::qWait(600);
    EXPECT_EQ(detail->resultTitle(), "In Editor");
    EXPECT_EQ(detail->resultLines().at(1).toMap().value("name"), "None");
}

// The real readers over the accessibility stack and its test application.
class ContextCheckOnAtSpi : public test::AccessibilitySuite {
protected:
    static ContextCheck check(const Defaults& defaults, const AccessibilityApplication& app) {
        std::optional<ContextCheck> result;
        test::runTask(
            ContextCheck::run(app, defaults, allowing({Grant::detectFromWindow}), ContextCheck::Readers::system()),
            result, std::chrono::seconds(30));
        return result.value_or(ContextCheck::noPreviousApp());
    }
};

TEST_F(ContextCheckOnAtSpi, ReadsTheLastAppsWindowAndIsUnreadableForAPasswordManagerOrAStoppedApp) {
    fixture().writeDesktopEntry("quillora-test-app", "Test App");
    test::ContextsRig rig;
    Context atlas = makeContext(Context::Group::project, "Atlas");
    atlas.rules = {Rule::name()};
    rig.seed({atlas});
    ASSERT_EQ(app().send("title " + test::AccessibilityTestApp::encoded(QStringLiteral("Atlas roadmap"))), "ok");
    ASSERT_TRUE(app().focus("line"));
    const AccessibilityApplication testApp{qint32(app().pid()), std::nullopt, QStringLiteral("quillora-test-app")};

    // Then this program becomes active: the check still reads the other one.
    const auto own = fixture().createWindow(::getpid(), "quillora");
    fixture().activate(own);
    std::optional<ContextCheck> found;
    ASSERT_TRUE(eventually([&] {
        found = check(*rig.defaults, testApp);
        return found->kind() == ContextCheck::Kind::found && found->lines().at(1).name == "Atlas";
    }));
    EXPECT_EQ(found->lines().at(1).why, found->app() + "’s window title names it.");

    const AccessibilityApplication secret{qint32(app().pid()), std::nullopt, QStringLiteral("org.keepassxc.keepassxc")};
    EXPECT_EQ(check(*rig.defaults, secret).kind(), ContextCheck::Kind::unreadable);

    ASSERT_EQ(::kill(pid_t(app().pid()), SIGSTOP), 0);
    QElapsedTimer timer;
    timer.start();
    const auto stopped = check(*rig.defaults, testApp);
    const auto elapsed = timer.elapsed();
    ::kill(pid_t(app().pid()), SIGCONT);
    EXPECT_EQ(stopped.kind(), ContextCheck::Kind::unreadable);
    // Each message waits 0.1 s; generous for a loaded machine.
    EXPECT_LT(elapsed, 20'000);
    fixture().forget(own);
}

}  // namespace
}  // namespace quillora
