/*
 * Checks the application's menus, first as the plain list from `QuilloraCommands::menus` and then
 * through the model that hands them to the view as maps. Each service is replaced by one that
 * appends a short text to a shared log, so running an item shows which command it leads to. The
 * update checker is optional, and its item must be there only when that service is set.
 */
#include "app/shell/quillora_commands.h"

#include "kit/common/links.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillora {
namespace {

// The services capture this object's address, so it must outlive them and must not be moved while
// they are in use.
struct Calls {
    std::vector<QString> log;
    QuilloraCommands::Services services(bool updates) {
        QuilloraCommands::Services s;
        // A destination that points to a single entry gets the suffix " entry". No expected row
        // has it, so the menu items must open the section itself.
        s.show = [this](const Destination& d) {
            log.push_back(QStringLiteral("show ") + MainSections::name(d.section()) +
                          (d.entry() ? QStringLiteral(" entry") : QString()));
        };
        s.showSetup = [this] { log.push_back(QStringLiteral("showSetup")); };
        s.chooseFilesToImport = [this] { log.push_back(QStringLiteral("chooseFiles")); };
        // Left empty otherwise, which is how the menus learn that there is no update checker.
        if (updates) s.checkForUpdates = [this] { log.push_back(QStringLiteral("checkForUpdates")); };
        s.openUrl = [this](const QUrl& url) { log.push_back(QStringLiteral("open ") + url.toString()); };
        s.quit = [this] { log.push_back(QStringLiteral("quit")); };
        return s;
    }
};

TEST(QuilloraCommands, MenusHoldTheirItemsKeysAndActionsInOrder) {
    Calls calls;
    const auto menus = QuilloraCommands::menus(calls.services(true));
    struct Row {
        QString menu, title, keys, action;
        bool separator = false;
    };
    const std::vector<Row> expected = {
        {"Quillora", "Check for Updates…", "", "checkForUpdates"},
        {"Quillora", "Settings…", "Ctrl+,", "show settings"},
        {"Quillora", "", "", "", true},
        {"Quillora", "Quit Quillora", "Ctrl+Q", "quit"},
        {"File", "Open…", "Ctrl+O", "chooseFiles"},
        {"Go", "Dictations", "Ctrl+1", "show dictations"},
        {"Go", "Recordings", "Ctrl+2", "show recordings"},
        {"Go", "Contexts", "Ctrl+3", "show contexts"},
        {"Go", "Setup", "Ctrl+4", "showSetup"},
        {"Help", "Quillora Website", "", "open " + Links::website().toString()},
        {"Help", "Release Notes", "", "open " + Links::releases().toString()},
        {"Help", "Privacy Statement", "", "open " + Links::privacy().toString()},
        {"Help", "", "", "", true},
        {"Help", "Contact Support…", "", "open " + Links::support().toString()},
    };
    std::vector<Row> actual;
    for (const auto& menu : menus)
        for (const auto& item : menu.items) {
            // Cleared for each item, so the first log line belongs to the item just run, and a
            // size above 1 means that it ran two commands.
            calls.log.clear();
            if (item.action) item.action();
            EXPECT_LE(calls.log.size(), 1u);
            // PortableText gives the same "Ctrl+1" form whatever the platform or language.
            actual.push_back({menu.title, item.title, item.shortcut.toString(QKeySequence::PortableText),
                              calls.log.empty() ? QString() : calls.log.front(), item.separator});
        }
    // Stops the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].menu, expected[i].menu) << i;
        EXPECT_EQ(actual[i].title, expected[i].title) << i;
        EXPECT_EQ(actual[i].keys, expected[i].keys) << i;
        EXPECT_EQ(actual[i].action, expected[i].action) << i;
        EXPECT_EQ(actual[i].separator, expected[i].separator) << i;
    }
    // No entry for Learning in Go; the mail link is a mail link.
    EXPECT_EQ(Links::support().scheme(), QStringLiteral("mailto"));
}

TEST(QuilloraCommands, WithoutAnUpdateCheckerTheApplicationMenuHasOnlySettingsAndQuit) {
    Calls calls;
    const auto menus = QuilloraCommands::menus(calls.services(false));
    ASSERT_EQ(menus.front().title, QStringLiteral("Quillora"));
    // Settings, a separator and Quit.
    ASSERT_EQ(menus.front().items.size(), 3u);
    EXPECT_EQ(menus.front().items.front().title, QStringLiteral("Settings…"));
    EXPECT_TRUE(menus.front().items[1].separator);
    EXPECT_EQ(menus.front().items.back().title, QStringLiteral("Quit Quillora"));
    for (const auto& menu : menus)
        for (const auto& item : menu.items) EXPECT_NE(item.title, QStringLiteral("Check for Updates…"));
}

TEST(QuilloraCommandsModel, ListsMenusForTheViewAndTriggersByPosition) {
    Calls calls;
    QuilloraCommandsModel model(calls.services(false));
    const auto menus = model.menuList();
    ASSERT_EQ(menus.size(), 4);
    // The menus are Quillora at 0, File at 1, Go at 2 and Help at 3.
    const auto go = menus[2].toMap();
    EXPECT_EQ(go[QStringLiteral("title")], QStringLiteral("Go"));
    const auto items = go[QStringLiteral("items")].toList();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[1].toMap()[QStringLiteral("shortcut")], QStringLiteral("Ctrl+2"));
    EXPECT_EQ(items[1].toMap()[QStringLiteral("shortcutText")], QStringLiteral("Ctrl+2"));
    // Only this call, for Recordings, may leave a trace. The next two have an item index past the
    // end and a negative menu index, and both must be ignored without a crash.
    model.trigger(2, 1);
    model.trigger(2, 9);
    model.trigger(-1, 0);
    model.trigger(3, 3);  // the separator does nothing
    EXPECT_EQ(calls.log, std::vector<QString>{QStringLiteral("show recordings")});

    // Created just before the services change, so it counts that signal alone. The view relies on
    // it to read the menus again.
    QSignalSpy changed(&model, &QuilloraCommandsModel::menusChanged);
    model.setServices(calls.services(true));
    EXPECT_EQ(changed.count(), 1);
    // The three items from before plus the update check.
    EXPECT_EQ(model.menuList()[0].toMap()[QStringLiteral("items")].toList().size(), 4);
}

}  // namespace
}  // namespace quillora
