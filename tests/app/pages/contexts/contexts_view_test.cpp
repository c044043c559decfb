#include "app/pages/contexts/context_detail_backend.h"
#include "contexts_page_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace quillora {
namespace {

using test::makeChat;
using test::makeContext;

QStringList names(const QVariantList& rows) {
    QStringList list;
    for (const QVariant& row : rows) list << row.toMap().value("name").toString();
    return list;
}

QStringList chatNames(const ChatListModel& chats) {
    QStringList list;
    for (const auto& row : chats.rows()) list << row.name;
    return list;
}

QVariantMap rowNamed(const QVariantList& rows, const QString& name) {
    for (const QVariant& row : rows)
        if (row.toMap().value("name") == name) return row.toMap();
    return {};
}

// Seven chats in two apps, one of them not installed, two with learned languages.
QList<Context> sevenChats() {
    QList<Context> chats;
    for (int i = 1; i <= 5; ++i)
        chats << makeChat(QStringLiteral("Team %1").arg(i), "com.tinyspeck.slackmacgap", "Team");
    chats << makeChat("Family", "org.example.Unknown", "Family");
    chats << makeChat("Amis", "com.tinyspeck.slackmacgap", "Amis");
    chats[5].learnedLanguage = Language::german;
    chats[6].learnedLanguage = Language::french;
    return chats;
}

TEST(ContextsPage, ListsGroupsInStoreOrderWithNotesAndRecentDetectionBadges) {
    test::ContextsRig rig;
    Context project = makeContext(Context::Group::project, "Atlas");
    project.isNew = true;
    rig.seed({project});
    auto& page = rig.start();
    rig.allow({Grant::detectFromWindow});

    QStringList builtIns;
    for (const Context& style : rig.contexts->store().group(Context::Group::writing)) builtIns << style.name;
    EXPECT_EQ(names(page.writingRows()), builtIns);
    EXPECT_EQ(names(page.projectRows()), QStringList{"Atlas"});
    EXPECT_FALSE(page.hasChats());
    EXPECT_EQ(page.keyboardItems().first().toMap().value("name"), "All Apps");
    EXPECT_EQ(page.keyboardItems().first().toMap().value("id"), "");
    EXPECT_EQ(page.keyboardItems().size(), 1 + builtIns.size() + 1);

    // Detected 599 s ago: the dot; 600 s: none; without detection: none whatever the time.
    rig.contexts->detected(project.id, "Files");
    const QDateTime at = rig.contexts->detections().value(project.id).at;
    rig.now = at.addSecs(599);
    page.refresh();
    EXPECT_TRUE(rowNamed(page.projectRows(), "Atlas").value("detected").toBool());
    EXPECT_TRUE(rowNamed(page.projectRows(), "Atlas").value("isNew").toBool());
    rig.now = at.addSecs(600);
    page.refresh();
    EXPECT_FALSE(rowNamed(page.projectRows(), "Atlas").value("detected").toBool());
    rig.now = at.addSecs(10);
    rig.permissions.setAccessibility(false);
    EXPECT_FALSE(rowNamed(page.projectRows(), "Atlas").value("detected").toBool());
}

TEST(ContextsPage, SearchesChatsByNameAppOrLanguageInAnyCase) {
    test::DesktopEntries entries;
    entries.add("com.tinyspeck.slackmacgap", "Slack");
    test::ContextsRig rig;
    auto chats = sevenChats();
    rig.seed(chats.mid(0, 6));
    auto& page = rig.start();
    QAbstractItemModelTester tester(page.chats(), QAbstractItemModelTester::FailureReportingMode::Fatal);

    // Six chats: no search field; the seventh brings it.
    EXPECT_FALSE(page.showsChatSearch());
    rig.contexts->learned([&](ContextStore& stored) {
        stored.contexts.append(chats.at(6));
        return true;
    });
    EXPECT_TRUE(page.showsChatSearch());
    EXPECT_EQ(page.chats()->rows().at(0).detail, "Slack");
    // Not installed: the identifier; one speech language: no language name.
    EXPECT_EQ(page.chats()->rows().at(5).detail, "org.example.Unknown");

    const struct {
        const char* search;
        QStringList found;
    } cases[] = {
        {"   ", chatNames(*page.chats())},
        {"SLACK", {"Team 1", "Team 2", "Team 3", "Team 4", "Team 5", "Amis"}},
        {"fam", {"Family"}},
        {"unknown", {"Family"}},
        {"team 3", {"Team 3"}},
        {"German", {}},
    };
    for (const auto& test : cases) {
        page.setChatSearch(test.search);
        EXPECT_EQ(chatNames(*page.chats()), test.found) << test.search;
    }

    // With two speech languages the learned language joins the line and the search.
    rig.languages.setLanguages({Language::english, Language::german});
    page.setChatSearch("german");
    EXPECT_EQ(chatNames(*page.chats()), QStringList{"Family"});
    EXPECT_EQ(page.chats()->rows().at(0).detail, "org.example.Unknown · German");
    // The type-to-select items narrow with the search.
    EXPECT_EQ(page.keyboardItems().last().toMap().value("name"), "Family");
    EXPECT_EQ(names(page.keyboardItems()).count("Team 1"), 0);
}

TEST(ContextsPage, AddsNumberedProjectsSelectsThemAndRemoveGoesBackToAllApps) {
    test::ContextsRig rig;
    auto& page = rig.start();
    QSignalSpy selected(&page, &ContextsViewBackend::selectedChanged);

    page.addProject();
    const Context first = rig.named("New Project");
    EXPECT_EQ(page.selected(), uuidText(first.id));
    ASSERT_TRUE(page.detail());
    EXPECT_TRUE(page.detail()->focusName());
    page.addProject();
    const Context second = rig.named("New Project 2");
    EXPECT_EQ(page.selected(), uuidText(second.id));
    EXPECT_EQ(names(page.projectRows()), (QStringList{"New Project", "New Project 2"}));
    EXPECT_TRUE(page.detail()->focusName());
    EXPECT_EQ(selected.count(), 2);
    // Saved at once.
    EXPECT_TRUE(rig.stored(second.id).has_value());

    // A built-in offers no removal; the project does, and removing it selects All Apps.
    page.setSelected(uuidText(rig.named("Email").id));
    EXPECT_FALSE(page.detail()->canRemove());
    EXPECT_FALSE(page.detail()->canReset());
    page.setSelected(uuidText(second.id));
    page.detail()->remove();
    EXPECT_EQ(page.selected(), "");
    EXPECT_EQ(page.detail(), nullptr);
    EXPECT_FALSE(rig.stored(second.id).has_value());
}

TEST(ContextsPage, AContextThatLeavesTheStoreShowsAllAppsWithNoRowSelected) {
    test::ContextsRig rig;
    const Context project = makeContext(Context::Group::project, "Atlas");
    rig.seed({project});
    auto& page = rig.start();
    page.setSelected(uuidText(project.id));
    ASSERT_TRUE(page.detail());
    rig.contexts->remove(project.id);
    EXPECT_EQ(page.detail(), nullptr);
    EXPECT_EQ(page.selected(), uuidText(project.id));
}

TEST(ContextsPage, ANewerSchemaWarnsAndChangesNothingStored) {
    test::ContextsRig rig;
    const Context project = makeContext(Context::Group::project, "Atlas");
    rig.seed({project});
    rig.defaults->set(ContextStore::schemaKey, 3);
    const QVariant before = rig.defaults->value(ContextStore::key);
    auto& page = rig.start(std::chrono::milliseconds(0));

    EXPECT_FALSE(page.readError().isEmpty());
    page.addProject();
    EXPECT_EQ(page.selected(), "");
    EXPECT_EQ(page.saveError(), page.readError());
    page.clearSaveError();
    EXPECT_EQ(page.saveError(), "");

    page.setSelected(uuidText(project.id));
    ASSERT_TRUE(page.detail());
    page.detail()->editName("Atlas 2");
    page.detail()->editTerms("Zephyr");
    page.detail()->addFolder("/srv/atlas");
    EXPECT_EQ(page.detail()->name(), "Atlas");
    EXPECT_EQ(page.saveError(), page.readError());
    QTest::qWait(20);
    EXPECT_EQ(rig.defaults->value(ContextStore::key), before);
}

TEST(ContextsPage, AllAppsVocabularyCountsStoresAndMarksLearnedTermsSeenOnLeaving) {
    test::ContextsRig rig;
    auto& page = rig.start();
    page.editVocabulary("Northwind, Contoso\nFabrikam");
    EXPECT_EQ(page.allAppsTermCount(), "3 terms");
    EXPECT_EQ(page.vocabularyCount(), "3 terms · one per line or separated by commas");
    EXPECT_EQ(rig.defaults->stringValue("Vocabulary"), "Northwind, Contoso\nFabrikam");
    page.editVocabulary("Northwind");
    EXPECT_EQ(page.allAppsTermCount(), "1 term");

    const Term learned("Kubernetes", TermLearned{rig.now, "cooper nettys", std::nullopt, false, true});
    rig.everywhere->replace({Term("Northwind"), learned});
    ASSERT_EQ(page.learnedRows().size(), 1);
    EXPECT_TRUE(page.learnedRows().at(0).toMap().value("isNew").toBool());
    EXPECT_TRUE(page.learnedRows().at(0).toMap().value("caption").toString().startsWith("from “cooper nettys” · "));

    const Context project = rig.named("Email");
    page.setSelected(uuidText(project.id));
    ASSERT_EQ(rig.everywhere->terms().size(), 2);
    EXPECT_FALSE(rig.everywhere->terms().at(1).learned->isNew);

    page.setSelected("");
    page.removeLearned(page.learnedRows().at(0).toMap().value("index").toInt());
    EXPECT_EQ(rig.everywhere->terms(), QList<Term>{Term("Northwind")});
}

TEST(ContextsPage, AnotherAllAppsModelIsTheOnlyOneThePageAndItsEditorFollow) {
    test::ContextsRig rig;
    const Context atlas = makeContext(Context::Group::project, "Atlas");
    rig.seed({atlas});
    auto& page = rig.start();
    page.setSelected(uuidText(atlas.id));
    ContextDetailBackend* detail = page.detail();
    ASSERT_TRUE(detail);

    Defaults otherDefaults(rig.root.filePath("Other.json"));
    EverywhereSettings other(otherDefaults, *rig.privacy);
    QSignalSpy inputs(&page, &ContextsViewBackend::inputsChanged);
    QSignalSpy vocabulary(&page, &ContextsViewBackend::vocabularyChanged);
    QSignalSpy rows(&page, &ContextsViewBackend::rowsChanged);
    QSignalSpy edited(detail, &ContextDetailBackend::changed);
    page.setEverywhereSettings(&other);
    page.setEverywhereSettings(&other);
    EXPECT_EQ(inputs.count(), 1);
    EXPECT_EQ(vocabulary.count(), 1);
    EXPECT_EQ(rows.count(), 0);
    EXPECT_EQ(edited.count(), 1);

    rig.everywhere->setVocabulary("Grafana");
    rig.everywhere->setCleanup(CleanupStrategy::off);
    EXPECT_EQ(vocabulary.count(), 1);
    EXPECT_EQ(edited.count(), 1);
    other.setVocabulary("Helm");
    other.setCleanup(CleanupStrategy::off);
    EXPECT_EQ(page.vocabulary(), "Helm");
    EXPECT_EQ(vocabulary.count(), 3);
    EXPECT_EQ(edited.count(), 2);
    EXPECT_EQ(detail->cleanupOptions().first().toMap().value("text"),
              QStringLiteral("Same as All Apps (") + label(CleanupStrategy::off) + u')');
    EXPECT_EQ(rows.count(), 0);
}

}  // namespace
}  // namespace quillora
