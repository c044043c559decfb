#include "desktop/insertion/text_insertion.h"

#include "../accessibility/accessibility_suite.h"
#include "desktop/insertion/clipboard_lease.h"
#include "desktop/insertion/edit_watcher.h"
#include "desktop/insertion/system_accessibility_focus.h"
#include "desktop/shortcut/x11_test_client.h"
#include "desktop/x11/workspace_events.h"
#include "desktop/x11/x11_workspace.h"
#include "foundation/diagnostics.h"
#include "support/async_test.h"
#include "support/clipboard_manager_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <thread>

namespace quillora {
namespace {

using Kind = DictationNote::Reason::Kind;
using Formats = std::vector<std::pair<QString, QByteArray>>;

const Formats userClipboard{{QStringLiteral("text/plain"), QByteArray("the user's own words")},
                            {QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\nfake", 12)},
                            {QStringLiteral("application/x-quillora-test"), QByteArray("custom\0bytes", 12)}};

std::map<QString, QByteArray> sorted(const Formats& formats) { return {formats.begin(), formats.end()}; }

// Every format of `before` is offered again with the same bytes. The owner's toolkit may offer
// more (Qt adds the protocol targets and the image conversions it can make).
::testing::AssertionResult comesBack(const Formats& before, const Formats& after) {
    const auto now = sorted(after);
    for (const auto& [format, bytes] : before) {
        const auto it = now.find(format);
        if (it == now.end()) return ::testing::AssertionFailure() << format.toStdString() << " is gone";
        if (it->second != bytes) return ::testing::AssertionFailure() << format.toStdString() << " changed";
    }
    return ::testing::AssertionSuccess();
}

class TextInsertionTest : public test::AccessibilitySuite {
protected:
    void SetUp() override {
        AccessibilitySuite::SetUp();
        if (HasFatalFailure()) return;
        environment = PasteEnvironment::system();
        environment.fields = std::make_shared<InsertionFields>(std::make_shared<SystemAccessibilityFocus>(bus()));
        environment.trusted = [] { return s_bus->isTrusted(); };
        environment.confirmation.settle = 0.05;
    }

    std::optional<InsertionTarget> captureLine(const QString& text, int start, int length) {
        return captureField("line", text, start, length);
    }
    std::optional<InsertionTarget> captureField(const QByteArray& widget, const QString& text, int start, int length) {
        app().setText(widget, text);
        app().focus(widget);
        app().select(widget, start, length);
        TextInsertion engine(environment);
        std::optional<TextInserting::Destination> destination;
        eventually([&] {
            test::runTask(engine.captureDestination(), destination);
            return destination && *destination && (*destination)->selection == TextRange{start, length};
        });
        if (!destination || !*destination) return std::nullopt;
        return **destination;
    }

    // Inserts, then waits for the restore task to give the clipboard back.
    InsertionOutcome insert(
        TextInsertion& engine, const QString& text, const InsertionTarget& target,
        std::function<bool()> canInsert = [] { return true; }) {
        std::optional<InsertionOutcome> outcome;
        test::runTask(engine.insert(text, target, std::nullopt, std::move(canInsert)), outcome);
        eventually([&] { return !engine.isRestoring(); }, 15000);
        return outcome.value_or(InsertionOutcome::copyRequired(Kind::quit));
    }

public:
    static test::AccessibilityTestApp& theApp() { return app(); }
    static test::AccessibilityFixture& theFixture() { return fixture(); }

    PasteEnvironment environment;
    test::FakeClock clock;
};

TEST_F(TextInsertionTest, PastesIntoTheCapturedFieldAndGivesEveryFormatBack) {
    ASSERT_TRUE(app().setClipboard(userClipboard));
    const auto before = app().clipboard();
    ASSERT_EQ(sorted(before).at(QStringLiteral("image/png")), userClipboard[1].second);
    const auto target = captureLine(QStringLiteral("ab😀cd"), 4, 0);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->application.bundleID, QStringLiteral("quillora-test-app"));

    TextInsertion engine(environment);
    test::LogCapture timing(Diagnostics::timing().categoryName());
    EXPECT_EQ(insert(engine, QStringLiteral("héllo 😀"), *target), InsertionOutcome::pasteSent());
    EXPECT_EQ(app().value("line").text, QStringLiteral("ab😀héllo 😀cd"));
    EXPECT_EQ(engine.lastPasted(), QStringLiteral("héllo 😀"));
    bool confirmed = false;
    for (const auto& m : timing.messages()) confirmed = confirmed || m.text.startsWith(QStringLiteral("paste read "));
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(comesBack(before, app().clipboard()));
    EXPECT_FALSE(engine.holdsLease());

    // Again over a selection: "b😀" is replaced.
    const auto selected = captureLine(QStringLiteral("ab😀cd"), 1, 3);
    ASSERT_TRUE(selected);
    EXPECT_EQ(insert(engine, QStringLiteral("héllo 😀"), *selected), InsertionOutcome::pasteSent());
    EXPECT_EQ(app().value("line").text, QStringLiteral("ahéllo 😀cd"));
    EXPECT_TRUE(comesBack(before, app().clipboard()));
}

// A terminal (its role, as VTE reports it) is a text field that pastes with Ctrl+Shift+V at its
// cursor; its text confirms the paste as any field's does, whatever the mouse has selected in it.
TEST_F(TextInsertionTest, ATerminalIsPastedIntoWithCtrlShiftVAndThePasteConfirmed) {
    ASSERT_TRUE(app().setClipboard(userClipboard));
    const auto before = app().clipboard();
    const auto line = captureLine(QString(), 0, 0);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->pasteKeys, PasteKeys::controlV);
    for (const int selected : {0, 2}) {
        SCOPED_TRACE(selected);
        // The cursor is at the end, after the prompt; the mouse may have selected "~$".
        app().setText("terminal", QStringLiteral("~$ "));
        app().focus("terminal");
        app().select("terminal", 0, selected);
        TextInsertion engine(environment);
        std::optional<InsertionTarget> target;
        eventually([&] {
            std::optional<TextInserting::Destination> destination;
            test::runTask(engine.captureDestination(), destination);
            if (destination && *destination) target = **destination;
            return target && target->selection == TextRange{3, 0};
        });
        ASSERT_TRUE(target);
        EXPECT_EQ(target->pasteKeys, PasteKeys::controlShiftV);
        test::LogCapture timing(Diagnostics::timing().categoryName());
        EXPECT_EQ(insert(engine, QStringLiteral("ls -la"), *target), InsertionOutcome::pasteSent());
        EXPECT_EQ(app().value("terminal").text, QStringLiteral("~$ ls -la"));
        bool confirmed = false;
        for (const auto& m : timing.messages())
            confirmed = confirmed || m.text.startsWith(QStringLiteral("paste read "));
        EXPECT_TRUE(confirmed);
        EXPECT_TRUE(comesBack(before, app().clipboard()));
    }
}

TEST_F(TextInsertionTest, TextOfOnlyWhitespaceIsNothingToPaste) {
    const auto target = captureLine(QStringLiteral("x"), 1, 0);
    ASSERT_TRUE(target);
    TextInsertion engine(environment);
    EXPECT_EQ(insert(engine, QStringLiteral(" \n\t"), *target), InsertionOutcome::copyRequired(Kind::nothingToPaste));
}

// The user's sentence of each reason the engine leaves the text to copy with.
QString sentence(Kind kind) {
    switch (kind) {
    case Kind::focusChanged:
        return QStringLiteral("Focus changed, or this field doesn’t accept automatic pasting. Copy the result below.");
    case Kind::destinationChanged: return QStringLiteral("The destination changed. Copy the result when ready.");
    case Kind::clipboardNotPreserved:
        return QStringLiteral("Your previous clipboard couldn’t be restored. Copy the result when ready.");
    default: return {};
    }
}

enum class Clipboard { kept, transcript, unread };

struct Refusal {
    const char* name;
    std::function<void(TextInsertionTest&, PasteEnvironment&)> arrange;
    std::optional<Kind> reason;  // none: pasted
    QString line;                // empty: no refusal line
    Clipboard clipboard;
    QString captureFailure = {};  // the unavailable field's sentence handed to `captureFailed`
    int pauses = -1;              // modifier pauses on the test clock, when it counts them
};

class TextInsertionRefusal : public TextInsertionTest, public ::testing::WithParamInterface<Refusal> {
protected:
    void TearDown() override {
        s_grab.reset();
        for (const auto window : s_windows) fixture().forget(window);
        s_windows.clear();
        TextInsertionTest::TearDown();
    }

public:
    static inline std::unique_ptr<test::X11TestClient> s_grab;
    static inline std::vector<xcb_window_t> s_windows;
    static void bringToFront(qint64 pid, const QByteArray& wmClass) {
        const auto window = theFixture().createWindow(pid, wmClass);
        s_windows.push_back(window);
        theFixture().activate(window);
    }
};

TEST_P(TextInsertionRefusal, LeavesTheTextToCopyWithItsReasonSentenceAndLine) {
    const auto& c = GetParam();
    ASSERT_TRUE(app().setClipboard(userClipboard));
    const auto target = captureLine(QStringLiteral("hello"), 5, 0);
    ASSERT_TRUE(target);
    c.arrange(*this, environment);
    const auto clipboard = c.clipboard == Clipboard::unread ? Formats() : app().clipboard();
    TextInsertion engine(environment);
    QStringList failures;
    engine.captureFailed = [&](const InsertionTarget::Unavailable& unavailable) { failures << unavailable.reason; };
    test::LogCapture log(Diagnostics::accessibility().categoryName());
    const auto outcome = insert(engine, QStringLiteral("words"), *target);
    if (c.reason) {
        EXPECT_EQ(outcome, InsertionOutcome::copyRequired(*c.reason));
        ASSERT_TRUE(outcome.reason);
        EXPECT_EQ(outcome.reason->text(), sentence(*c.reason));
    } else {
        EXPECT_EQ(outcome, InsertionOutcome::pasteSent());
    }
    QStringList refusals;
    for (const auto& m : log.messages()) {
        if (m.text.startsWith(QStringLiteral("paste refused"))) refusals << m.text;
    }
    if (c.line.isEmpty()) {
        EXPECT_TRUE(refusals.isEmpty()) << refusals.join(u'|').toStdString();
    } else {
        EXPECT_EQ(refusals, QStringList{QStringLiteral("paste refused app=quillora-test-app: ") + c.line});
    }
    EXPECT_EQ(failures, c.captureFailure.isEmpty() ? QStringList() : QStringList{c.captureFailure});
    if (c.pauses >= 0) {
        EXPECT_EQ(clock.sleepCount(), c.pauses);
    }
    s_grab.reset();
    if (c.clipboard == Clipboard::kept) {
        EXPECT_TRUE(comesBack(clipboard, app().clipboard()));
    }
    if (c.clipboard == Clipboard::transcript) {
        const auto now = sorted(app().clipboard());
        EXPECT_EQ(now.at(QStringLiteral("text/plain")), QByteArray("words"));
        EXPECT_FALSE(now.contains(ClipboardLease::passwordManagerHint));
    }
    app().focus("line");
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextInsertionRefusal,
    ::testing::Values(
        Refusal{"AnotherField",
                [](TextInsertionTest&, PasteEnvironment&) { TextInsertionTest::theApp().focus("area"); },
                Kind::focusChanged, QStringLiteral("another field is focused"), Clipboard::kept},
        Refusal{"AnotherAppInFront",
                [](TextInsertionTest&, PasteEnvironment&) { TextInsertionRefusal::bringToFront(1, "other"); },
                Kind::focusChanged, QStringLiteral("the focus couldn't be read"), Clipboard::kept,
                QStringLiteral("This app didn’t report a text field in focus. Copy this transcript when it’s ready.")},
        Refusal{
            "QuilloraInFront",
            [](TextInsertionTest&, PasteEnvironment&) { TextInsertionRefusal::bringToFront(::getpid(), "quillora"); },
            Kind::focusChanged, QStringLiteral("the focus couldn't be read"), Clipboard::kept,
            QStringLiteral("Focus a text field in another app before using the shortcut.")},
        Refusal{"PasswordField",
                [](TextInsertionTest&, PasteEnvironment&) { TextInsertionTest::theApp().focus("password"); },
                Kind::focusChanged, QStringLiteral("the focus couldn't be read"), Clipboard::kept,
                QStringLiteral("The focused field is protected or disabled.")},
        Refusal{"Button", [](TextInsertionTest&, PasteEnvironment&) { TextInsertionTest::theApp().focus("button"); },
                Kind::focusChanged, QStringLiteral("the focus couldn't be read"), Clipboard::kept,
                QStringLiteral("Test Notes didn’t report a text field in focus.")},
        Refusal{"CtrlHeldThroughTheWait",
                [](TextInsertionTest& t, PasteEnvironment& e) {
                    e.clock = t.clock.clock();
                    e.modifiersHeld = [] { return true; };
                },
                Kind::focusChanged,
                QStringLiteral("a modifier key is still held"),
                Clipboard::kept,
                {},
                20},
        Refusal{"KeyboardGrab",
                [](TextInsertionTest&, PasteEnvironment&) {
                    TextInsertionRefusal::s_grab =
                        std::make_unique<test::X11TestClient>(TextInsertionTest::theFixture().display());
                    TextInsertionRefusal::s_grab->grabKeyboard();
                },
                Kind::focusChanged, QStringLiteral("secure input is on"), Clipboard::kept},
        Refusal{"NotTrusted", [](TextInsertionTest&, PasteEnvironment& e) { e.trusted = [] { return false; }; },
                Kind::focusChanged, QStringLiteral("Accessibility isn't allowed"), Clipboard::kept},
        Refusal{"NoFrontmostAtSendTime",
                [](TextInsertionTest&, PasteEnvironment& e) {
                    e.frontmost = []() -> std::optional<AccessibilityApplication> { return std::nullopt; };
                },
                Kind::destinationChanged, QStringLiteral("another app is in front"), Clipboard::kept},
        Refusal{"PasteKeysNotSent",
                [](TextInsertionTest&, PasteEnvironment& e) { e.postPaste = [](PasteKeys) { return false; }; },
                Kind::destinationChanged, QStringLiteral("the paste keys couldn't be sent"), Clipboard::kept},
        Refusal{"UnproducibleFormat",
                [](TextInsertionTest&, PasteEnvironment&) {
                    TextInsertionTest::theApp().setClipboard(
                        {{QStringLiteral("text/plain"), "x"}, {QStringLiteral("application/x-broken"), "!"}});
                },
                Kind::clipboardNotPreserved,
                {},
                Clipboard::kept},
        Refusal{"SixteenMebibytesAndAByteMore",
                [](TextInsertionTest&, PasteEnvironment&) {
                    TextInsertionTest::theApp().setClipboard({{QStringLiteral("application/x-big"), "#16777217"}});
                },
                Kind::clipboardNotPreserved,
                {},
                Clipboard::unread},
        Refusal{"ConcealedIsPastedAndNeverGivenBack",
                [](TextInsertionTest&, PasteEnvironment&) {
                    TextInsertionTest::theApp().setClipboard(
                        {{QStringLiteral("text/plain"), "password"}, {ClipboardLease::passwordManagerHint, "secret"}});
                },
                std::nullopt,
                {},
                Clipboard::transcript}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextInsertionTest, SixteenMebibytesExactlyAreSavedAndAConcealedClipboardIsNeverWrittenBack) {
    ASSERT_TRUE(app().setClipboard({{QStringLiteral("application/x-big"), "#16777216"}}));
    auto pasteboard = std::make_shared<SystemPasteboard>();
    {
        auto lease = ClipboardLease::make(pasteboard);
        ASSERT_TRUE(lease);
        EXPECT_TRUE((*lease)->holdsSnapshot());
    }
    const int before = pasteboard->changeCount();
    ASSERT_TRUE(app().setClipboard(
        {{QStringLiteral("text/plain"), "password"}, {ClipboardLease::passwordManagerHint, "secret"}}));
    // The pasteboard counts owners on a connection of its own: a change it learns of only while the
    // lease reads would make the lease give up as changed under its hands.
    ASSERT_TRUE(test::waitUntil([&] { return pasteboard->changeCount() != before; }, std::chrono::seconds(60)));
    auto lease = ClipboardLease::make(pasteboard);
    ASSERT_TRUE(lease);
    EXPECT_TRUE((*lease)->isConcealed());
    ASSERT_TRUE((*lease)->place(QStringLiteral("transcript")));
    EXPECT_FALSE((*lease)->place(QStringLiteral("again")));
    (*lease)->restoreIfUnchanged();
    EXPECT_FALSE((*lease)->holdsSnapshot());
    // The application may answer from the clipboard it owned until it has handled losing it.
    std::map<QString, QByteArray> now;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            now = sorted(app().clipboard());
            return now[QStringLiteral("text/plain")] == "transcript";
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(now.contains(ClipboardLease::transient));
    EXPECT_FALSE(now.contains(ClipboardLease::passwordManagerHint));
}

// Owns CLIPBOARD on a connection of its own and refuses every request for it, as Qt sees an owner
// that answers too late.
class RefusingClipboardOwner {
public:
    RefusingClipboardOwner() : m_connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_connection)) return;
        auto* atom = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, 9, "CLIPBOARD"), nullptr);
        if (!atom) return;
        m_clipboard = atom->atom;
        free(atom);
        const auto root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        auto* owner =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        m_owns = owner && owner->owner == m_window;
        free(owner);
        m_thread = std::thread([this] { refuse(); });
    }
    ~RefusingClipboardOwner() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        xcb_disconnect(m_connection);
    }
    [[nodiscard]] bool owns() const { return m_owns; }

private:
    void refuse() {
        pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (!m_stop) {
            while (auto* event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                    const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                    xcb_selection_notify_event_t answer{};
                    answer.response_type = XCB_SELECTION_NOTIFY;
                    answer.time = request->time;
                    answer.requestor = request->requestor;
                    answer.selection = request->selection;
                    answer.target = request->target;
                    answer.property = XCB_NONE;
                    xcb_send_event(m_connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                                   reinterpret_cast<const char*>(&answer));
                    xcb_flush(m_connection);
                }
                free(event);
            }
            poll(&descriptor, 1, 20);
        }
    }

    xcb_connection_t* m_connection;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_window_t m_window = XCB_NONE;
    bool m_owns = false;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

TEST_F(TextInsertionTest, AnOwnedClipboardThatWillNotListItsFormatsIsUnreadableNotEmpty) {
    const RefusingClipboardOwner owner;
    ASSERT_TRUE(owner.owns());
    const auto lease = ClipboardLease::make(std::make_shared<SystemPasteboard>());
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error(), ClipboardLease::Failure::unreadable);
}

TEST_F(TextInsertionTest, AClipboardChangedByTheUserAfterPlacingStaysTheUsers) {
    ASSERT_TRUE(app().setClipboard(userClipboard));
    auto pasteboard = std::make_shared<SystemPasteboard>();
    auto lease = ClipboardLease::make(pasteboard);
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->place(QStringLiteral("transcript")));
    ASSERT_TRUE(app().setClipboard({{QStringLiteral("text/plain"), "newer"}}));
    (*lease)->restoreIfUnchanged();
    (*lease)->restoreIfUnchanged();
    EXPECT_FALSE((*lease)->holdsSnapshot());
    EXPECT_EQ(sorted(app().clipboard()).at(QStringLiteral("text/plain")), QByteArray("newer"));
}

// xfce4-clipman and parcellite take the clipboard over whenever it changes, the transcript too:
// the change count moves, yet the clipboard still holds what the lease put there.
TEST_F(TextInsertionTest, AClipboardManagerThatTakesTheTranscriptOverStillGetsTheUsersClipboardBack) {
    test::ClipboardManagerFixture manager(test::ClipboardManagerFixture::Mode::reowns);
    ASSERT_TRUE(app().setClipboard(userClipboard));
    ASSERT_TRUE(eventually([&] { return manager.ownsClipboard() && manager.heldText() == "the user's own words"; }));
    const auto user = sorted(app().clipboard());
    ASSERT_EQ(user.at(QStringLiteral("text/plain")), QByteArray("the user's own words"));
    const auto text = [&] { return sorted(app().clipboard())[QStringLiteral("text/plain")]; };
    // The manager holds the text once it owns the clipboard and this process has seen it lose it.
    const auto managerHolds = [&](const QByteArray& held) {
        return eventually([&] {
            return manager.ownsClipboard() && manager.heldText() == held &&
                   !QGuiApplication::clipboard()->ownsClipboard();
        });
    };

    auto pasteboard = std::make_shared<SystemPasteboard>();
    {
        auto lease = ClipboardLease::make(pasteboard);
        ASSERT_TRUE(lease);
        ASSERT_TRUE((*lease)->place(QStringLiteral("line one\r\nline two")));
        ASSERT_TRUE(managerHolds("line one\r\nline two"));
        (*lease)->restoreIfUnchanged();
        EXPECT_FALSE((*lease)->holdsSnapshot());
        EXPECT_TRUE(eventually([&] { return text() == "the user's own words"; })) << text().toStdString();
    }
    {
        // A copy of the user's own after the transcript stays, even once the manager holds it.
        auto lease = ClipboardLease::make(pasteboard);
        ASSERT_TRUE(lease);
        ASSERT_TRUE((*lease)->place(QStringLiteral("transcript")));
        ASSERT_TRUE(managerHolds("transcript"));
        ASSERT_TRUE(app().setClipboard({{QStringLiteral("text/plain"), "newer"}}));
        ASSERT_TRUE(eventually([&] { return manager.ownsClipboard() && manager.heldText() == "newer"; }));
        (*lease)->restoreIfUnchanged();
        ASSERT_TRUE(app().setClipboard({{QStringLiteral("text/plain"), "transcript"}}));
        (*lease)->restoreIfUnchanged();
        EXPECT_EQ(text(), QByteArray("transcript")) << "the lease gave up once the user copied";
        ASSERT_TRUE(app().setClipboard(userClipboard));
    }

    // The whole paste: the clipboard ends as the user's.
    ASSERT_TRUE(eventually([&] { return manager.heldText() == "the user's own words"; }));
    const auto target = captureLine(QStringLiteral("Re: "), 4, 0);
    ASSERT_TRUE(target);
    TextInsertion engine(environment);
    EXPECT_EQ(insert(engine, QStringLiteral("words"), *target), InsertionOutcome::pasteSent());
    EXPECT_EQ(app().value("line").text, QStringLiteral("Re: words"));
    EXPECT_TRUE(eventually([&] { return text() == "the user's own words"; })) << text().toStdString();
    EXPECT_GE(manager.takeovers(), 2);
}

// Qt and Chromium fields store "\r\n" and a lone "\r" as "\n": the paste still shows, at once.
TEST_F(TextInsertionTest, APasteWhoseLineBreaksTheFieldStoresAsLineFeedsIsConfirmed) {
    ASSERT_TRUE(app().setClipboard(userClipboard));
    const auto before = app().clipboard();
    const auto target = captureField("area", QStringLiteral("start "), 6, 0);
    ASSERT_TRUE(target);
    environment.confirmation.bound = 4;
    TextInsertion engine(environment);
    test::LogCapture timing(Diagnostics::timing().categoryName());
    EXPECT_EQ(insert(engine, QStringLiteral("one\r\ntwo\rthree 😀"), *target), InsertionOutcome::pasteSent());
    EXPECT_EQ(app().value("area").text, QStringLiteral("start one\ntwo\nthree 😀"));
    bool confirmed = false;
    for (const auto& m : timing.messages()) confirmed = confirmed || m.text.startsWith(QStringLiteral("paste read "));
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(comesBack(before, app().clipboard()));
}

TEST_F(TextInsertionTest, ASecondInsertBeforeTheFirstsHandOffWaitsAndSavesTheUsersClipboard) {
    ASSERT_TRUE(app().setClipboard(userClipboard));
    const auto before = app().clipboard();
    const auto target = captureLine(QString(), 0, 0);
    ASSERT_TRUE(target);
    TextInsertion engine(environment);
    std::optional<InsertionOutcome> first;
    std::optional<InsertionOutcome> second;
    auto both = [&]() -> QCoro::Task<void> {
        auto a = engine.insert(QStringLiteral("one "), *target, std::nullopt, [] { return true; });
        auto b = engine.insert(QStringLiteral("two"), *target, std::nullopt, [] { return true; });
        first = co_await std::move(a);
        second = co_await std::move(b);
    };
    test::runTask(both(), std::chrono::seconds(30));
    eventually([&] { return !engine.isRestoring(); }, 15000);
    EXPECT_EQ(first, InsertionOutcome::pasteSent());
    // The second insert waited for the first to give the clipboard back: its lease saw the
    // user's clipboard, and the selection had moved on by the time it checked.
    ASSERT_TRUE(second);
    EXPECT_TRUE(comesBack(before, app().clipboard()));
}

// The real field reader, with text reads that answer late, so that quick changes meet a read
// still in flight.
class SlowTextFields : public InsertionFieldReading {
public:
    SlowTextFields(std::shared_ptr<InsertionFieldReading> inner, int delayMs)
        : m_inner(std::move(inner)), m_delayMs(delayMs) {}
    int textReads = 0;

    QCoro::Task<Capture> capture() override { co_return co_await m_inner->capture(); }
    QCoro::Task<FieldCheck> check(InsertionTarget t) override { co_return co_await m_inner->check(std::move(t)); }
    QCoro::Task<QString> fitted(QString text, InsertionTarget t, LanguageRules r) override {
        co_return co_await m_inner->fitted(std::move(text), std::move(t), std::move(r));
    }
    QCoro::Task<std::optional<FieldState>> state(InsertionTarget t) override {
        co_return co_await m_inner->state(std::move(t));
    }
    QCoro::Task<std::optional<EditWatcherAnchors>> anchors(InsertionTarget t) override {
        co_return co_await m_inner->anchors(std::move(t));
    }
    QCoro::Task<std::optional<QString>> text(InsertionTarget t, std::int64_t location, std::int64_t length,
                                             std::int64_t slack) override {
        ++textReads;
        auto text = co_await m_inner->text(std::move(t), location, length, slack);
        QTimer later;
        later.setSingleShot(true);
        later.start(m_delayMs);
        co_await later;
        co_return text;
    }
    QCoro::Task<bool> isFocused(InsertionTarget t) override { co_return co_await m_inner->isFocused(std::move(t)); }
    QCoro::Task<bool> observe(InsertionTarget t, std::shared_ptr<EditObservation> o) override {
        co_return co_await m_inner->observe(std::move(t), std::move(o));
    }

private:
    std::shared_ptr<InsertionFieldReading> m_inner;
    int m_delayMs;
};

// "Dear team, " and " Best" around the caret; the transcript pasted between them, then watched.
class EditWatchOnTheApp : public TextInsertionTest {
protected:
    static inline const QString pasted = QStringLiteral("thanks for the report");

    std::shared_ptr<EditWatcher> pasteAndWatch(std::shared_ptr<InsertionFieldReading> fields = nullptr) {
        if (!app().setClipboard(userClipboard)) return nullptr;
        const auto captured = captureLine(QStringLiteral("Dear team,  Best"), 11, 0);
        if (!captured) return nullptr;
        target = *captured;
        std::optional<std::optional<EditWatcherAnchors>> anchors;
        test::runTask(environment.fields->anchors(*target), anchors);
        if (!anchors || !*anchors) return nullptr;
        TextInsertion engine(environment);
        if (!(insert(engine, pasted, *target) == InsertionOutcome::pasteSent())) return nullptr;
        if (!eventually(
                [&] { return app().value("line").text == QStringLiteral("Dear team, thanks for the report Best"); }))
            return nullptr;
        test::LogCapture log(Diagnostics::accessibility().categoryName());
        auto watcher = EditWatcher::make(
            *target, PastedSpan((*anchors)->before, pasted, (*anchors)->after), (*anchors)->location,
            fields ? fields : environment.fields, [this](std::optional<QString> r) { results.push_back(std::move(r)); },
            &workspace);
        const bool started = eventually([&] {
            for (const auto& m : log.messages()) {
                if (m.text == QStringLiteral("edit watch: started")) return true;
            }
            return false;
        });
        return started ? watcher : nullptr;
    }

    WorkspaceEvents workspace;
    std::optional<InsertionTarget> target;
    std::vector<std::optional<QString>> results;
};

TEST_F(EditWatchOnTheApp, TypedCorrectionsGiveTheFinalWording) {
    const auto watcher = pasteAndWatch();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(app().select("line", 26, 6));
    ASSERT_TRUE(app().type("line", QStringLiteral("review")));
    ASSERT_TRUE(eventually([&] { return watcher->latest() == QStringLiteral("thanks for the review"); }));
    ASSERT_TRUE(app().select("line", 17, 0));
    ASSERT_TRUE(app().type("line", QStringLiteral(" a lot")));
    ASSERT_TRUE(eventually([&] { return watcher->latest() == QStringLiteral("thanks a lot for the review"); }));
    EXPECT_TRUE(results.empty());
    watcher->stop();
    EXPECT_EQ(results, (std::vector<std::optional<QString>>{QStringLiteral("thanks a lot for the review")}));
}

TEST_F(EditWatchOnTheApp, ThreeQuickChangesCauseOneMoreRead) {
    auto slow = std::make_shared<SlowTextFields>(environment.fields, 400);
    const auto watcher = pasteAndWatch(slow);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(app().select("line", 32, 0));
    for (const char* letter : {"s", "!", "!"}) ASSERT_TRUE(app().type("line", QString::fromLatin1(letter)));
    ASSERT_TRUE(eventually([&] { return watcher->latest() == QStringLiteral("thanks for the reports!!"); }));
    EXPECT_GE(watcher->changes(), 3);
    EXPECT_EQ(slow->textReads, 2);
    watcher->stop();
}

TEST_F(EditWatchOnTheApp, FocusOnAnotherFieldOrAnotherApplicationStopsTheWatch) {
    {
        const auto watcher = pasteAndWatch();
        ASSERT_TRUE(watcher);
        ASSERT_TRUE(app().focus("area"));
        ASSERT_TRUE(eventually([&] { return !results.empty(); }));
        EXPECT_EQ(results, (std::vector<std::optional<QString>>{pasted}));
    }
    results.clear();
    const auto watcher = pasteAndWatch();
    ASSERT_TRUE(watcher);
    const auto other = fixture().createWindow(1, "other");
    fixture().activate(other);
    ASSERT_TRUE(eventually([&] { return !results.empty(); }));
    EXPECT_FALSE(watcher->isRunning());
    fixture().forget(other);
    app().focus("line");
}

}  // namespace
}  // namespace quillora
