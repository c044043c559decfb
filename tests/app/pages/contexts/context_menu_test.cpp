#include "app/pages/contexts/context_menu.h"

#include "contexts_page_fixture.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

namespace quillora {
namespace {

using test::makeContext;

QStringList titles(const ContextMenu::Submenu& submenu) {
    QStringList list;
    for (const auto& item : submenu.items) list << (item.isSeparator() ? QStringLiteral("—") : item.title);
    return list;
}

QString checked(const ContextMenu::Submenu& submenu) {
    for (const auto& item : submenu.items)
        if (item.checked) return item.title;
    return {};
}

TEST(ContextMenu, WordsTheAutomaticItemByDetection) {
    test::ContextsRig rig;
    rig.start();
    ContextMenu menu(*rig.contexts, *rig.privacy, rig.permissions);
    rig.allow({Grant::detectFromWindow});
    EXPECT_EQ(menu.submenus().at(0).items.at(0).title, "Automatic");
    rig.permissions.setAccessibility(false);
    EXPECT_EQ(menu.submenus().at(1).items.at(0).title, "Automatic (needs Accessibility)");
    rig.allow({});
    EXPECT_EQ(menu.submenus().at(0).items.at(0).title, "Automatic (detection off)");
}

TEST(ContextMenu, ListsStylesWithSymbolsAndProjectsAfterNoProject) {
    test::ContextsRig rig;
    rig.start();
    ContextMenu menu(*rig.contexts, *rig.privacy, rig.permissions);
    menu.symbol = [](const Context& context) {
        return context.defaultID == QStringLiteral("email") ? "envelope" : "x";
    };
    const auto writing = menu.submenus().at(0);
    EXPECT_EQ(writing.title, "Writing Style");
    EXPECT_EQ(titles(writing).mid(0, 3).at(1), "—");
    EXPECT_EQ(writing.items.size(), 2 + rig.contexts->store().group(Context::Group::writing).size());
    for (const auto& item : writing.items) {
        if (item.title == "Email") {
            EXPECT_EQ(item.symbol, "envelope");
        }
    }
    // No projects: no separator.
    EXPECT_EQ(titles(menu.submenus().at(1)), (QStringList{"Automatic (detection off)", "No Project"}));
    rig.contexts->addProject();
    EXPECT_EQ(titles(menu.submenus().at(1)),
              (QStringList{"Automatic (detection off)", "No Project", "—", "New Project"}));
    EXPECT_TRUE(menu.submenus().at(1).items.at(3).symbol.isEmpty());
}

TEST(ContextMenu, AStaleOrForeignChoiceMarksAutomatic) {
    test::ContextsRig rig;
    const Context project = makeContext(Context::Group::project, "Atlas");
    rig.seed({project});
    rig.defaults->set(ContextChoices::writingKey, uuidText(project.id));
    rig.defaults->set(ContextChoices::projectKey, uuidText(QUuid::createUuid()));
    rig.start();
    ContextMenu menu(*rig.contexts, *rig.privacy, rig.permissions);
    rig.allow({Grant::detectFromWindow});
    EXPECT_EQ(checked(menu.submenus().at(0)), "Automatic");
    EXPECT_EQ(checked(menu.submenus().at(1)), "Automatic");
}

// The submenus in a real QMenu, chosen from with the keyboard.
TEST(ContextMenu, AQMenuDrivenByKeysStoresTheChoices) {
    test::ContextsRig rig;
    const Context project = makeContext(Context::Group::project, "Atlas & Co");
    rig.seed({project});
    rig.start();
    rig.allow({Grant::detectFromWindow});
    ContextMenu model(*rig.contexts, *rig.privacy, rig.permissions);
    QMenu menu;
    menu.addAction("Open Quillora");
    model.fill(menu);
    ASSERT_EQ(menu.actions().size(), 3);
    QMenu* projects = menu.actions().at(2)->menu();
    ASSERT_TRUE(projects);
    EXPECT_EQ(projects->actions().at(3)->text(), "Atlas && Co");

    const auto choose = [&](int submenu, int downs) {
        menu.popup(QPoint(20, 20));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        for (int i = 0; i <= submenu; ++i) QTest::keyClick(&menu, Qt::Key_Down);
        QTest::keyClick(&menu, Qt::Key_Right);
        QMenu* open = menu.actions().at(submenu)->menu();
        ASSERT_TRUE(QTest::qWaitFor([&] { return open->isVisible(); }, 5000));
        for (int i = 0; i < downs; ++i) QTest::keyClick(open, Qt::Key_Down);
        QTest::keyClick(open, Qt::Key_Return);
        QTest::qWait(20);
    };

    // "No Project" stores "everywhere".
    choose(2, 1);
    EXPECT_EQ(rig.defaults->stringValue(ContextChoices::projectKey), "everywhere");
    EXPECT_TRUE(projects->actions().at(1)->isChecked());
    // The project (the separator is skipped), then automatic again: "".
    choose(2, 2);
    EXPECT_EQ(rig.defaults->stringValue(ContextChoices::projectKey), uuidText(project.id));
    EXPECT_TRUE(rig.contexts->isChosen(project.id));
    choose(2, 0);
    EXPECT_EQ(rig.defaults->stringValue(ContextChoices::projectKey), "");
    // A writing style.
    choose(1, 1);
    EXPECT_EQ(rig.defaults->stringValue(ContextChoices::writingKey),
              uuidText(rig.contexts->store().group(Context::Group::writing).first().id));
    menu.close();
}

}  // namespace
}  // namespace quillora
