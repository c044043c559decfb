#include "desktop/insertion/clipboard_handoff.h"

#include "support/async_test.h"
#include "support/clipboard_manager_fixture.h"
#include "support/wait_until.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace quillora {
namespace {

using namespace std::chrono_literals;

using Manager = test::ClipboardManagerFixture;

ClipboardHandoff::Outcome handOff(std::chrono::milliseconds timeout) {
    std::optional<ClipboardHandoff::Outcome> outcome;
    EXPECT_TRUE(test::runTask(ClipboardHandoff::handOff(timeout), outcome).finished);
    return outcome.value_or(ClipboardHandoff::Outcome::unavailable);
}

void own(const QString& text) {
    auto* mime = new QMimeData;
    mime->setText(text);
    mime->setData(QStringLiteral("application/x-quillora-test"), QByteArray("\x01\x02", 2));
    QGuiApplication::clipboard()->setMimeData(mime);
    ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
}

TEST(ClipboardHandoff, TheManagerReadsEveryFormatOfTheClipboardWeOwnBeforeItAnswers) {
    Manager manager(Manager::Mode::saves);
    own(QStringLiteral("kept after quitting"));
    EXPECT_EQ(handOff(5s), ClipboardHandoff::Outcome::saved);
    EXPECT_EQ(manager.saved("UTF8_STRING"), QByteArray("kept after quitting"));
    EXPECT_EQ(manager.saved("application/x-quillora-test"), QByteArray("\x01\x02", 2));
}

TEST(ClipboardHandoff, EachOtherEndIsToldApartAndNoneOutlastsTheTimeOut) {
    using Mode = Manager::Mode;
    using Outcome = ClipboardHandoff::Outcome;
    struct Case {
        const char* name;
        std::optional<Mode> manager;
        bool owned;
        Outcome expected;
        bool ownedAfter;
    };
    // After a time-out the clipboard is left, and the primary selection always, so the toolkit's own
    // hand-off at exit doesn't wait for the same silence again.
    const Case cases[] = {
        {"a manager that can't save", Mode::refuses, true, Outcome::refused, true},
        {"a manager that never answers", Mode::neverAnswers, true, Outcome::timedOut, false},
        {"no manager", std::nullopt, true, Outcome::noManager, true},
        {"a clipboard that isn't ours", Mode::saves, false, Outcome::notOwned, false},
    };
    for (const auto& c : cases) {
        std::optional<Manager> manager;
        if (c.manager) manager.emplace(*c.manager);
        if (c.owned)
            own(QStringLiteral("text"));
        else
            QGuiApplication::clipboard()->clear();
        // Text selected in one of our fields: it goes with the process in every case.
        QGuiApplication::clipboard()->setText(QStringLiteral("selected"), QClipboard::Selection);
        ASSERT_TRUE(QGuiApplication::clipboard()->ownsSelection());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(handOff(300ms), c.expected) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << c.name;
        EXPECT_EQ(QGuiApplication::clipboard()->ownsClipboard(), c.ownedAfter) << c.name;
        EXPECT_FALSE(QGuiApplication::clipboard()->ownsSelection()) << c.name;
        if (manager) {
            EXPECT_FALSE(manager->saved("UTF8_STRING")) << c.name;
        }
    }
}

// xfce4-clipman owns the manager's selection but never answers it; it keeps the text of every
// owner and puts the last one back once the clipboard has none. The text copied stays after quitting.
TEST(ClipboardHandoff, AManagerThatKeepsCopiesPutsTheClipboardBackAfterATimeOut) {
    Manager manager(Manager::Mode::keepsLastText);
    own(QStringLiteral("the user's copy"));
    ASSERT_TRUE(test::waitUntil([&] { return manager.heldText() == "the user's copy"; }));
    EXPECT_EQ(handOff(300ms), ClipboardHandoff::Outcome::timedOut);
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_TRUE(test::waitUntil([&] { return manager.ownsClipboard(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("the user's copy"));
}

}  // namespace
}  // namespace quillora
