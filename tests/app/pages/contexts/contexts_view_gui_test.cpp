#include "app/pages/contexts/context_detail_backend.h"
#include "contexts_page_fixture.h"

#include <QQuickWindow>

#include <cstring>

namespace quillora {
namespace {

using test::makeChat;
using test::makeContext;

const QString scenePath = QStringLiteral(QUILLORA_TEST_DATA "/contexts/ContextsScene.qml");

// Seven chats over two apps, a detected new project with folders and terms, and learned terms in
// All Apps: the page as a long-time user sees it.
struct Populated {
    test::DesktopEntries entries;
    test::ContextsRig rig;
    Context atlas = makeContext(Context::Group::project, "Atlas");

    Populated() {
        entries.add("com.tinyspeck.slackmacgap", "Slack");
        atlas.isNew = true;
        atlas.rules = {Rule::folder(QDir::homePath() + "/code/atlas"), Rule::folder("/srv/shared/atlas-assets")};
        atlas.effects.vocabulary = QList<Term>{
            Term("Kubernetes"), Term("Smith, John", TermLearned{QDateTime(QDate(2026, 2, 20), QTime(9, 0), Qt::UTC),
                                                                "smith john", std::nullopt, false, true})};
        QList<Context> contexts{atlas, makeContext(Context::Group::project, "Orion")};
        const char* names[] = {"Design team", "Family", "Release crew", "Support", "Book club", "Weekend", "Amis"};
        for (const char* name : names)
            contexts << makeChat(
                name, strcmp(name, "Family") == 0 ? "org.example.Unknown" : "com.tinyspeck.slackmacgap", name);
        contexts.last().learnedLanguage = Language::french;
        rig.seed(contexts);
        rig.start();
        rig.allow({Grant::detectFromWindow, Grant::readNearbyText});
        rig.languages.setLanguages({Language::english, Language::french});
        rig.contexts->detected(atlas.id, "Files");
        rig.now = rig.contexts->detections().value(atlas.id).at.addSecs(120);
        rig.page->refresh();
        rig.everywhere->replace(
            {Term("Northwind Traders"), Term("Grafana", TermLearned{QDateTime(QDate(2026, 2, 27), QTime(9, 0), Qt::UTC),
                                                                    "graphana", std::nullopt, false, true})});
    }
};

TEST(ContextsView, DrawsAllAppsAndFiltersChatsAsTheUserTypes) {
    Populated data;
    test::PageScene view(scenePath, data.rig.page.get(), {960, 720});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();
    EXPECT_TRUE(view.shown("allAppsPage"));
    EXPECT_TRUE(view.shown("chatSearch"));
    EXPECT_FALSE(view.shown("projectsNote"));
    view.saveBoth("contexts", "ContextsView-all-apps");

    view.click("chatSearch");
    view.type("SLACK");
    view.settle();
    EXPECT_EQ(data.rig.page->chats()->count(), 6);
    for (int i = 0; i < 5; ++i) QTest::keyClick(view.scene.window(), Qt::Key_Backspace);
    view.type("french");
    view.settle();
    ASSERT_EQ(data.rig.page->chats()->count(), 1) << data.rig.page->chatSearch().toStdString();
    EXPECT_EQ(data.rig.page->chats()->rows().at(0).name, "Amis");
    view.scene.save("contexts", "ContextsView-chat-search");
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST(ContextsView, TypeToSelectArrowsAndAddProjectDriveTheSelection) {
    Populated data;
    auto& page = *data.rig.page;
    test::PageScene view(scenePath, &page, {960, 720});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();

    view.click("allAppsRow");
    view.type("em");
    view.settle();
    EXPECT_EQ(page.selected(), uuidText(data.rig.named("Email").id));
    QTest::keyClick(view.scene.window(), Qt::Key_Up);
    view.settle();
    const auto styles = data.rig.contexts->store().group(Context::Group::writing);
    EXPECT_EQ(page.selected(), uuidText(styles.first().id));
    EXPECT_TRUE(view.shown("contextDetail"));
    view.saveBoth("contexts", "ContextDetail-writing-style");

    view.click("addProject");
    EXPECT_EQ(page.selected(), uuidText(data.rig.named("New Project").id));
    view.settle();
    auto* name = view.find("nameField");
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->hasActiveFocus());
    view.click("addProject");
    EXPECT_EQ(page.selected(), uuidText(data.rig.named("New Project 2").id));
    view.settle();
    name = view.find("nameField");
    EXPECT_TRUE(name->hasActiveFocus());
    view.type(" Lab");
    EXPECT_EQ(data.rig.contexts->store()[QUuid(page.selected())]->name, "New Project 2 Lab");
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST(ContextsView, TheEditorStoresTypedTermsAfterThePauseAndKeepsACommaTerm) {
    Populated data;
    auto& page = *data.rig.page;
    page.setSelected(uuidText(data.atlas.id));
    test::PageScene view(scenePath, &page, {960, 1400});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();
    // Opening wrote only the cleared new mark: the comma term is whole.
    EXPECT_EQ(data.rig.contexts->store()[data.atlas.id]->effects.vocabulary->at(1).text, "Smith, John");
    view.saveBoth("contexts", "ContextDetail-project");

    auto* editor = view.find("termsEditor");
    ASSERT_TRUE(editor);
    editor->forceActiveFocus();
    editor->setProperty("cursorPosition", editor->property("length"));
    view.type("\nHelm,");
    view.settle();
    EXPECT_EQ(view.find("termsCount")->property("text"), "4 terms · one per line or separated by commas");
    EXPECT_EQ(editor->property("text"), "Kubernetes\nSmith, John\nHelm,");
    // Saved half a second after the last change.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto stored = data.rig.stored(data.atlas.id);
            return stored && stored->effects.vocabulary && stored->effects.vocabulary->size() == 4;
        },
        5000));
    EXPECT_EQ(data.rig.stored(data.atlas.id)->effects.vocabulary->last(), Term("Helm"));
    EXPECT_EQ(editor->property("text"), "Kubernetes\nSmith, John\nHelm,");

    QMetaObject::invokeMethod(editor, "selectAll");
    QTest::keyClick(view.scene.window(), Qt::Key_Delete);
    view.settle();
    EXPECT_EQ(data.rig.contexts->store()[data.atlas.id]->effects.vocabulary, std::nullopt);
    EXPECT_TRUE(view.shown("termsPlaceholder"));

    // Check Now with nothing used before: the hint.
    view.click("checkNow");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.shown("checkResult"); }, 5000));
    view.settle();
    EXPECT_EQ(view.find("checkTitle")->property("text"), "Nothing to check yet");
    view.scene.save("contexts", "ContextDetail-check-nothing-yet");

    view.click("removeContext");
    EXPECT_TRUE(view.find("removeTitle") && view.find("removeTitle")->isVisible());
    view.scene.save("contexts", "ContextDetail-remove-confirmation");
    view.click("confirmRemove");
    EXPECT_EQ(page.selected(), "");
    EXPECT_TRUE(view.shown("allAppsPage"));
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

// A built-in style's rules name the other platform's applications; its "applies" lines name the
// Linux applications they reach.
TEST(ContextsView, ABuiltInStyleNamesTheLinuxApplicationsItsRulesReach) {
    Populated data;
    auto& page = *data.rig.page;
    page.setSelected(uuidText(data.rig.named("Terminal command").id));
    test::PageScene view(scenePath, &page, {960, 1500});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();
    auto* applies = view.find("appliesText");
    ASSERT_TRUE(applies);
    EXPECT_TRUE(applies->property("text").toString().startsWith("In GNOME Terminal, Console, Konsole"));
    view.scene.save("contexts", "ContextDetail-terminal-style");
}

TEST(ContextsView, TheCleanupPickerDrawsTheChosenEntryWhateverItsListBecomes) {
    Populated data;
    auto& page = *data.rig.page;
    page.setSelected(uuidText(data.atlas.id));
    test::PageScene view(scenePath, &page, {760 - 221, 1400});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();
    auto* picker = view.find("cleanupPicker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->property("displayText"), "Same as All Apps (Simple)");
    // A new All Apps strategy rebuilds the list; the entry shown keeps up with it.
    data.rig.everywhere->setCleanup(CleanupStrategy::off);
    view.settle();
    EXPECT_EQ(picker->property("displayText"), "Same as All Apps (Off)");
    // A context that chose its own strategy shows it, and keeps it when All Apps changes.
    ASSERT_TRUE(page.detail());
    page.detail()->chooseCleanup(4);
    view.settle();
    EXPECT_EQ(picker->property("displayText"), "Local model");
    data.rig.everywhere->setCleanup(CleanupStrategy::simple);
    view.settle();
    EXPECT_EQ(picker->property("displayText"), "Local model");
    view.scene.save("contexts", "ContextDetail-cleanup-narrowest");
    // Nothing runs past the editor's column: long lines wrap or are cut short with an ellipsis.
    auto* detail = view.find("contextDetail");
    ASSERT_TRUE(detail);
    EXPECT_EQ(test::textsPast(detail, test::sceneRect(detail).right()), QStringList());
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST(ContextsView, ANewerSchemaShowsTheWarningAndTheAlert) {
    test::ContextsRig rig;
    rig.seed({});
    rig.defaults->set(ContextStore::schemaKey, 3);
    const QVariant before = rig.defaults->value(ContextStore::key);
    auto& page = rig.start();
    test::PageScene view(scenePath, &page, {960, 720});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();
    EXPECT_TRUE(view.shown("storeWarning"));
    EXPECT_TRUE(view.shown("projectsNote"));
    EXPECT_TRUE(view.shown("chatsNote"));
    view.click("addProject");
    EXPECT_EQ(page.selected(), "");
    view.settle();
    auto* message = view.find("saveErrorMessage");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->property("text"), page.readError());
    view.saveBoth("contexts", "ContextsView-newer-schema");
    view.click("saveErrorOK");
    EXPECT_EQ(page.saveError(), "");
    EXPECT_EQ(rig.defaults->value(ContextStore::key), before);
}

}  // namespace
}  // namespace quillora
