#include "context/contexts/context_store.h"

#include "context/contexts/context_settings.h"
#include "context/contexts/writing_library.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillora {
namespace {

// Every case writes through a file-backed store and reads back from a fresh one on the same file,
// as the next launch would.
class ContextStoreTest : public ::testing::Test {
protected:
    Defaults& defaults() { return *m_defaults; }
    Defaults& reopened() {
        m_defaults.reset();
        m_defaults = std::make_unique<Defaults>(m_path);
        return *m_defaults;
    }

    static Context project(const QString& name, QList<Rule> rules = {}) {
        return Context{
            QUuid::createUuid(), Context::Group::project, name, {}, std::move(rules), {}, std::nullopt, false,
            std::nullopt};
    }
    static QByteArray listOf(const QList<QByteArray>& elements) { return "[" + elements.join(',') + "]"; }
    static QByteArray json(const Context& context) { return writeJson(context.encoded()); }
    static std::optional<Context> byKey(const ContextStore& store, const QString& key) {
        for (const auto& context : store.contexts)
            if (context.defaultID == key) return context;
        return std::nullopt;
    }

    test::TempFolder m_folder;
    QString m_path = m_folder.filePath("Defaults.json");
    std::unique_ptr<Defaults> m_defaults = std::make_unique<Defaults>(m_path);
};

TEST_F(ContextStoreTest, AFreshInstallHoldsTheTwelveBuiltInsAndSettlesThemAtSchemaTwoAndVersionThree) {
    EXPECT_EQ(ContextStore(defaults()).contexts, WritingLibrary::defaults());
    ContextStore::settle(defaults());
    auto& later = reopened();
    EXPECT_EQ(later.integerValue(ContextStore::schemaKey), 2);
    EXPECT_EQ(later.integerValue(ContextStore::libraryVersionKey), 3);
    EXPECT_FALSE(later.contains(ContextStore::beforeCodesKey));
    const ContextStore store(later);
    EXPECT_EQ(store.contexts, WritingLibrary::defaults());
    EXPECT_EQ(store.unreadable, 0);
    EXPECT_FALSE(store.readError);
}

TEST_F(ContextStoreTest, LegacyProjectsBecomeProjectContextsBeforeTheBuiltInsAndStayStored) {
    const QByteArray projects =
        R"([{"id":"11111111-2222-4333-8444-555555555555","name":"Atlas","folders":["~/src/atlas","/srv/atlas"],)"
        R"("terms":"Atlas, Quill\nTravun","language":"German"},)"
        R"({"id":"11111111-2222-4333-8444-666666666666","name":"Boreal","folders":[],"terms":""}])";
    defaults().set(ContextSettings::projectsKey, projects);
    ContextStore::settle(defaults());
    auto& later = reopened();
    const ContextStore store(later);
    ASSERT_EQ(store.contexts.size(), 14);
    const auto& atlas = store.contexts[0];
    EXPECT_EQ(atlas.id, QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555")));
    EXPECT_EQ(atlas.group, Context::Group::project);
    EXPECT_EQ(atlas.rules, (QList<Rule>{Rule::folder("~/src/atlas"), Rule::folder("/srv/atlas"), Rule::name()}));
    EXPECT_EQ(atlas.effects.language, LanguageChoice::fixed(Language::german));
    EXPECT_EQ(atlas.effects.vocabulary, (QList<Term>{Term("Atlas"), Term("Quill"), Term("Travun")}));
    const auto& boreal = store.contexts[1];
    EXPECT_EQ(boreal.rules, QList<Rule>{Rule::name()});
    EXPECT_FALSE(boreal.effects.language);
    EXPECT_EQ(boreal.effects.vocabulary, QList<Term>{});
    EXPECT_EQ(store.contexts.mid(2), WritingLibrary::defaults());
    EXPECT_EQ(later.dataValue(ContextSettings::projectsKey), projects);
}

TEST_F(ContextStoreTest, TwoUnreadableOfFiveAreCountedAndTheListIsNeverOverwritten) {
    const auto atlas = project("Atlas");
    const auto boreal = project("Boreal");
    const auto cirrus = project("Cirrus");
    const auto stored =
        listOf({json(atlas), R"({"id":"x","group":"project","name":"Lost"})", json(boreal),
                R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"tool","name":"Newer"})", json(cirrus)});
    defaults().set(ContextStore::key, stored);
    defaults().set(ContextStore::schemaKey, 2);
    auto store = ContextStore(reopened());
    EXPECT_EQ(store.contexts,
              (QList<Context>{*WritingLibrary::original(WritingLibrary::genericID), atlas, boreal, cirrus}));
    EXPECT_EQ(store.unreadable, 2);
    EXPECT_EQ(store.readError, ContextStoreError::unreadableContexts(2));
    EXPECT_EQ(store.readError->errorDescription(),
              "2 stored contexts can’t be read, perhaps because a newer Quillora saved them, so nothing is saved until "
              "they can be. They’re kept as they were.");
    store.sightings.insert("atlas|Editor", QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC));
    store.contexts.removeLast();
    EXPECT_FALSE(store.save(defaults()));
    auto& later = reopened();
    EXPECT_EQ(later.dataValue(ContextStore::key), stored);
    EXPECT_EQ(ContextStore(later).sightings, store.sightings);
}

TEST_F(ContextStoreTest, OneUnreadableContextIsToldInTheSingular) {
    defaults().set(ContextStore::key, listOf({R"({"group":"chat"})"}));
    EXPECT_EQ(ContextStore(reopened()).readError->errorDescription(),
              "A stored context can’t be read, perhaps because a newer Quillora saved it, so nothing is saved until it "
              "can be. Your contexts are kept as they were.");
}

TEST_F(ContextStoreTest, AStoredValueThatIsNoReadableListIsKeptReadOnly) {
    const struct {
        const char* name;
        QVariant value;
    } cases[] = {
        {"data that is not JSON", QByteArray("not json")},
        {"data holding an object", QByteArray(R"({"contexts":[]})")},
        {"a string", QStringLiteral("[]")},
        {"a number", 3},
    };
    for (const auto& c : cases) {
        defaults().set(ContextStore::key, c.value);
        const ContextStore store(reopened());
        EXPECT_EQ(store.contexts, QList<Context>{*WritingLibrary::original(WritingLibrary::genericID)}) << c.name;
        EXPECT_EQ(store.unreadable, 1) << c.name;
        EXPECT_EQ(store.readError, ContextStoreError::unreadableList()) << c.name;
        EXPECT_FALSE(store.save(defaults())) << c.name;
        ContextStore::settle(defaults());
        EXPECT_EQ(reopened().value(ContextStore::key), Defaults::normalized(c.value)) << c.name;
        EXPECT_FALSE(defaults().contains(ContextStore::libraryVersionKey)) << c.name;
    }
}

TEST_F(ContextStoreTest, ANewerSchemaReadsEveryContextButWritesOnlyTheSightings) {
    const auto atlas = project("Atlas");
    const auto stored = listOf({json(WritingLibrary::defaults().first()), json(atlas)});
    defaults().set(ContextStore::key, stored);
    defaults().set(ContextStore::schemaKey, 3);
    auto store = ContextStore(reopened());
    EXPECT_EQ(store.contexts, (QList<Context>{WritingLibrary::defaults().first(), atlas}));
    EXPECT_EQ(store.unreadable, 1);
    EXPECT_EQ(store.readError, ContextStoreError::newerFormat());
    store.contexts.clear();
    store.sightings.insert("k", QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC));
    EXPECT_FALSE(store.save(defaults()));
    auto& later = reopened();
    EXPECT_EQ(later.dataValue(ContextStore::key), stored);
    EXPECT_EQ(later.integerValue(ContextStore::schemaKey), 3);
    EXPECT_EQ(ContextStore(later).sightings.size(), 1);
}

TEST_F(ContextStoreTest, AListWithoutTheGenericStyleGainsItAtTheFrontAndTheNextSaveStoresIt) {
    const auto atlas = project("Atlas");
    defaults().set(ContextStore::key, listOf({json(atlas)}));
    defaults().set(ContextStore::schemaKey, 2);
    const ContextStore store(reopened());
    EXPECT_EQ(store.contexts, (QList<Context>{WritingLibrary::defaults().first(), atlas}));
    EXPECT_TRUE(store.save(defaults()));
    EXPECT_EQ(ContextStore(reopened()).contexts, store.contexts);
}

TEST_F(ContextStoreTest, SightingsWithOneValueThatIsNoDateReadAsNone) {
    const QVariantMap sightings{{"a", QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)}, {"b", "yesterday"}};
    defaults().set(ContextStore::sightingsKey, sightings);
    EXPECT_TRUE(ContextStore(reopened()).sightings.isEmpty());
    defaults().set(ContextStore::sightingsKey, QVariantMap{{"a", sightings["a"]}});
    EXPECT_EQ(ContextStore(reopened()).sightings.size(), 1);
}

TEST_F(ContextStoreTest, SettlingFromVersionTwoAppliesOnlyTheVersionThreeRevisions) {
    auto builtIns = WritingLibrary::defaults();
    for (auto& context : builtIns) context.effects = {};
    QList<QByteArray> elements;
    for (const auto& context : builtIns) elements.append(json(context));
    defaults().set(ContextStore::key, listOf(elements));
    defaults().set(ContextStore::schemaKey, 2);
    defaults().set(ContextStore::libraryVersionKey, 2);
    ContextStore::settle(defaults());
    const ContextStore store(reopened());
    EXPECT_FALSE(byKey(store, "chat")->effects.language);
    EXPECT_EQ(byKey(store, "agent_prompt")->effects.instructions, WritingLibrary::agentInstructions());
    EXPECT_EQ(byKey(store, "commit_message")->effects.form, TextForm::commit);
    for (const char* key : {"search", "task", "terminal"}) EXPECT_EQ(byKey(store, key)->effects.form, TextForm::line);
    EXPECT_EQ(defaults().integerValue(ContextStore::libraryVersionKey), 3);
    EXPECT_FALSE(defaults().contains(ContextStore::beforeCodesKey));
}

TEST_F(ContextStoreTest, SettlingAListFromBeforeLanguageCodesBacksItUpOnceRevisesAndKeepsUnknownLanguages) {
    auto builtIns = WritingLibrary::defaults();
    for (auto& context : builtIns) context.effects = {};
    // A value the user set is never replaced, also one that differs from the built-in's.
    for (auto& context : builtIns) {
        if (context.defaultID == "commit_message") context.effects.form = TextForm::line;
        if (context.defaultID == "chat") context.effects.language = LanguageChoice::automatic();
    }
    auto klingon = project("Klingon");
    klingon.effects.language = LanguageChoice::fixed(Language{"tlh"});
    klingon.learnedLanguage = Language{"qya"};
    QList<QByteArray> elements{json(klingon)};
    for (const auto& context : builtIns) elements.append(json(context));
    const auto stored = listOf(elements);
    defaults().set(ContextStore::key, stored);
    defaults().set(ContextStore::schemaKey, 1);

    test::LogCapture languagesLog(Diagnostics::languages().categoryName());
    ContextStore::settle(reopened());
    auto& later = reopened();
    EXPECT_EQ(later.dataValue(ContextStore::beforeCodesKey), stored);
    EXPECT_EQ(later.integerValue(ContextStore::schemaKey), 2);
    EXPECT_EQ(later.integerValue(ContextStore::libraryVersionKey), 3);
    const ContextStore store(later);
    EXPECT_EQ(store.contexts.first().effects.language, LanguageChoice::fixed(Language{"tlh"}));
    EXPECT_EQ(store.contexts.first().learnedLanguage, Language{"qya"});
    EXPECT_EQ(byKey(store, "chat")->effects.language, LanguageChoice::automatic());
    EXPECT_EQ(byKey(store, "commit_message")->effects.form, TextForm::line);
    EXPECT_EQ(byKey(store, "agent_prompt")->effects.instructions, WritingLibrary::agentInstructions());
    EXPECT_EQ(byKey(store, "terminal")->effects.form, TextForm::line);
    QString logged;
    for (const auto& message : languagesLog.messages()) logged += message.text + '\n';
    EXPECT_TRUE(logged.contains("qya")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("tlh")) << logged.toStdString();

    // A second list from before codes does not replace the first backup.
    later.set(ContextStore::schemaKey, 1);
    later.set(ContextStore::key, listOf({json(klingon)}));
    ContextStore::settle(later);
    EXPECT_EQ(reopened().dataValue(ContextStore::beforeCodesKey), stored);
}

TEST_F(ContextStoreTest, ARefusedMigrationKeepsTheBackupLogsAndRunsAgainNextLaunch) {
    const auto stored = listOf({json(project("Atlas")), R"({"id":"broken"})"});
    defaults().set(ContextStore::key, stored);
    defaults().set(ContextStore::schemaKey, 1);
    test::LogCapture log(Diagnostics::contexts().categoryName());
    ContextStore::settle(reopened());
    auto& later = reopened();
    EXPECT_EQ(later.dataValue(ContextStore::beforeCodesKey), stored);
    EXPECT_EQ(later.dataValue(ContextStore::key), stored);
    EXPECT_FALSE(later.contains(ContextStore::libraryVersionKey));
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_EQ(log.messages().first().text, "Contexts kept at schema 1: 1 unreadable");
}

TEST_F(ContextStoreTest, ForgettingLanguagesWritesNothingWhileEveryLanguageIsKept) {
    auto atlas = project("Atlas");
    atlas.effects.language = LanguageChoice::fixed(Language::german);
    auto team = project("Team");
    team.group = Context::Group::chat;
    team.learnedLanguage = Language::french;
    team.effects.language = LanguageChoice::automatic();
    ASSERT_TRUE(ContextStore({atlas, team}, {}).save(defaults()));
    auto& later = reopened();
    QSignalSpy changes(&later, &Defaults::changed);
    ContextStore::forgetLanguages({Language::french, Language::german, Language::english}, later);
    EXPECT_EQ(changes.count(), 0);

    ContextStore::forgetLanguages({Language::english}, later);
    const ContextStore store(reopened());
    EXPECT_FALSE(store[atlas.id]->effects.language);
    EXPECT_FALSE(store[team.id]->learnedLanguage);
    EXPECT_EQ(store[team.id]->effects.language, LanguageChoice::automatic());
}

TEST_F(ContextStoreTest, SavingFailsWhenTheDefaultsFileCannotBeWritten) {
    defaults().set("Other", 1);
    ASSERT_TRUE(QFile::remove(m_path));
    ASSERT_TRUE(QDir().mkdir(m_path));  // a folder where the file should go
    EXPECT_FALSE(ContextStore(defaults()).save(defaults()));
    EXPECT_FALSE(defaults().lastError().isEmpty());
}

TEST(ContextStoreValue, LooksUpByIdGroupAndGeneric) {
    const auto builtIns = WritingLibrary::defaults();
    ContextStore store(builtIns, {});
    EXPECT_EQ(store[builtIns[3].id], builtIns[3]);
    EXPECT_FALSE(store[QUuid::createUuid()]);
    EXPECT_EQ(store.group(Context::Group::writing).size(), 12);
    EXPECT_TRUE(store.group(Context::Group::chat).isEmpty());
    store.find(builtIns[0].id)->name = "Edited";
    EXPECT_EQ(store.generic().name, "Edited");
    store.contexts.removeFirst();
    EXPECT_EQ(store.generic(), builtIns[0]);
}

TEST(ContextSettings, DetectionsAreRecentForLessThanTheSpan) {
    const QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    EXPECT_TRUE((ProjectDetection{now.addSecs(-599), "Editor"}.isRecent(now, 600)));
    EXPECT_FALSE((ProjectDetection{now.addSecs(-600), "Editor"}.isRecent(now, 600)));
    EXPECT_TRUE((ProjectDetection{now.addSecs(60), "Editor"}.isRecent(now, 600)));
}

TEST(ContextSettings, DetectionsRoundTripAndAKeyThatIsNoUuidLosesOnlyItself) {
    const auto id = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    const QHash<QUuid, ProjectDetection> detections{
        {id, {QDateTime(QDate(2026, 5, 1), QTime(12, 0, 0, 250), Qt::UTC), "Editor"}}};
    const auto data = ContextSettings::data(detections);
    EXPECT_EQ(data, R"({"11111111-2222-4333-8444-555555555555":{"at":799329600.25,"app":"Editor"}})");
    EXPECT_EQ(ContextSettings::detections(data), detections);
    const auto mixed = ContextSettings::detections(
        QByteArray(R"({"not-a-uuid":{"at":1,"app":"A"},"11111111-2222-4333-8444-555555555555":{"at":2,"app":"B"}})"));
    ASSERT_EQ(mixed.size(), 1);
    EXPECT_EQ(mixed[id].app, "B");
}

TEST(ContextSettings, UnreadableDataIsLoggedAndAbsentDataIsNot) {
    test::LogCapture log(Diagnostics::contexts().categoryName());
    EXPECT_TRUE(ContextSettings::projects(std::nullopt).isEmpty());
    EXPECT_TRUE(ContextSettings::detections(std::nullopt).isEmpty());
    EXPECT_TRUE(log.messages().isEmpty());

    const auto projects = ContextSettings::projects(
        QByteArray(R"([{"id":"11111111-2222-4333-8444-555555555555","name":"A","folders":[],"terms":""},)"
                   R"({"id":"11111111-2222-4333-8444-666666666666","name":"B","folders":[]}])"));
    EXPECT_TRUE(projects.isEmpty());
    EXPECT_TRUE(
        ContextSettings::detections(QByteArray(R"({"11111111-2222-4333-8444-555555555555":{"at":1}})")).isEmpty());
    ASSERT_EQ(log.messages().size(), 2);
    EXPECT_TRUE(log.messages()[0].text.startsWith("Projects from before contexts couldn’t be read: "));
    EXPECT_TRUE(log.messages()[1].text.startsWith("Project detections couldn’t be read: "));
}

TEST(ContextSettings, AProjectWithoutALanguageReadsBackWithNone) {
    const auto projects = ContextSettings::projects(
        QByteArray(R"([{"id":"11111111-2222-4333-8444-555555555555","name":"A","folders":["/a"],"terms":"x"}])"));
    ASSERT_EQ(projects.size(), 1);
    EXPECT_EQ(projects[0].folders, QStringList{"/a"});
    EXPECT_FALSE(projects[0].language);
}

}  // namespace
}  // namespace quillora
