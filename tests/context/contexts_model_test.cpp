#include "context/contexts_model.h"

#include "context/contexts/writing_library.h"
#include "foundation/defaults.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

class ContextsModelTest : public ::testing::Test {
protected:
    ContextsModelTest() {
        ContextStore::settle(*defaults);
        contextWrites = std::make_unique<QSignalSpy>(defaults.get(), &Defaults::changed);
    }

    std::unique_ptr<ContextsModel> make(std::chrono::milliseconds delay = 300ms) {
        return std::make_unique<ContextsModel>(*defaults, delay);
    }
    // How often "Contexts" was written since the fixture started.
    int savesOfContexts() const {
        int count = 0;
        for (const auto& call : *contextWrites)
            if (call.first().toString() == ContextStore::key) ++count;
        return count;
    }
    static Context project(const QString& name) {
        return Context{QUuid::createUuid(), Context::Group::project, name, {}, {}, {}, std::nullopt, false,
                       std::nullopt};
    }
    // Another writer: its own store on the same defaults.
    void writeAsAnotherWriter(const std::function<void(ContextStore&)>& change) {
        ASSERT_TRUE(ContextStore::update(*defaults, change));
    }

    test::TempFolder folder;
    QString path = folder.filePath("Defaults.json");
    std::unique_ptr<Defaults> defaults = std::make_unique<Defaults>(path);
    std::unique_ptr<QSignalSpy> contextWrites;
};

TEST_F(ContextsModelTest, TwoQuickEditsSaveOnceAPauseAfterTheSecond) {
    auto model = make(300ms);
    auto email = *model->store()[WritingLibrary::defaults()[1].id];
    email.description = "Mail";
    model->update(email);
    QTest::qWait(100);
    email.description = "Mail to clients";
    QElapsedTimer sinceSecond;
    sinceSecond.start();
    model->update(email);
    EXPECT_EQ(savesOfContexts(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return savesOfContexts() > 0; }, 5000));
    EXPECT_GE(sinceSecond.elapsed(), 290);
    QTest::qWait(400);
    EXPECT_EQ(savesOfContexts(), 1);
    EXPECT_EQ(ContextStore(Defaults(path))[email.id]->description, "Mail to clients");
}

TEST_F(ContextsModelTest, AnUnchangedEditOrAnUnknownIdSchedulesNothing) {
    auto model = make(50ms);
    QSignalSpy storeChanges(model.get(), &ContextsModel::storeChanged);
    model->update(WritingLibrary::defaults()[2]);
    model->update(project("Stranger"));
    QTest::qWait(150);
    EXPECT_EQ(savesOfContexts(), 0);
    EXPECT_EQ(storeChanges.count(), 0);
}

TEST_F(ContextsModelTest, AnOutsideRewriteDuringAnEditMergesAndSavesAtOnce) {
    auto model = make(10s);
    auto chat = *model->store()[WritingLibrary::defaults()[2].id];
    chat.name = "Chats (mine)";
    model->update(chat);
    writeAsAnotherWriter([&](ContextStore& store) {
        store.find(chat.id)->name = "Chats (theirs)";
        store.find(WritingLibrary::defaults()[3].id)->name = "Notes (theirs)";
    });
    const ContextStore stored{Defaults(path)};
    EXPECT_EQ(stored[chat.id]->name, "Chats (mine)");
    EXPECT_EQ(stored[WritingLibrary::defaults()[3].id]->name, "Notes (theirs)");
    EXPECT_EQ(model->store()[WritingLibrary::defaults()[3].id]->name, "Notes (theirs)");
    // The merge saved without waiting; a later flush has nothing to write.
    const int saves = savesOfContexts();
    model->flushPendingSave();
    EXPECT_EQ(savesOfContexts(), saves);
}

TEST_F(ContextsModelTest, AnOutsideRemovalWinsOverALocalEdit) {
    auto model = make(10s);
    auto note = *model->store()[WritingLibrary::defaults()[3].id];
    note.name = "Jottings";
    model->update(note);
    writeAsAnotherWriter([&](ContextStore& store) {
        store.contexts.removeIf([&](const Context& context) { return context.id == note.id; });
    });
    EXPECT_FALSE(model->store()[note.id]);
    model->flushPendingSave();
    EXPECT_FALSE(ContextStore(Defaults(path))[note.id]);
}

TEST_F(ContextsModelTest, ItsOwnWritesAndOtherKeysReloadNothing) {
    auto model = make(10s);
    QSignalSpy storeChanges(model.get(), &ContextsModel::storeChanged);
    QSignalSpy choiceChanges(model.get(), &ContextsModel::choicesChanged);
    defaults->set("SomethingElse", true);
    EXPECT_EQ(storeChanges.count(), 0);
    model->addProject();
    EXPECT_EQ(storeChanges.count(), 1);
    model->choose(ContextChoice::nothing(), Context::Group::project);
    EXPECT_EQ(choiceChanges.count(), 1);
    EXPECT_EQ(storeChanges.count(), 1);
    // Equal assignments notify nothing.
    model->choose(ContextChoice::nothing(), Context::Group::project);
    model->choose(ContextChoice::automatic(), Context::Group::chat);
    EXPECT_EQ(choiceChanges.count(), 1);
}

TEST_F(ContextsModelTest, NamesNewProjectsAfterTheProjectsAlone) {
    auto model = make();
    auto writing = model->store().generic();
    writing.name = "New Project 3";
    model->update(writing);
    EXPECT_EQ(model->addProject()->name, "New Project");
    EXPECT_EQ(model->addProject()->name, "New Project 2");
    const auto third = model->addProject();
    EXPECT_EQ(third->name, "New Project 3");
    EXPECT_EQ(third->group, Context::Group::project);
    EXPECT_EQ(ContextStore(Defaults(path)).contexts.last(), *third);
}

TEST_F(ContextsModelTest, RemovingTheChosenContextMakesTheChoiceAutomaticAndDropsItsDetection) {
    auto model = make();
    const auto atlas = *model->addProject();
    model->choose(ContextChoice::context(atlas.id), Context::Group::project);
    model->choose(ContextChoice::context(atlas.id), Context::Group::writing);
    model->detected(atlas.id, "Editor");
    EXPECT_TRUE(model->isChosen(atlas.id));
    EXPECT_EQ(model->choice(Context::Group::project), ContextChoice::context(atlas.id));
    // A project chosen as the writing style does not count as one.
    EXPECT_EQ(model->choice(Context::Group::writing), ContextChoice::automatic());
    model->remove(atlas.id);
    Defaults later(path);
    EXPECT_EQ(later.stringValue(ContextChoices::writingKey), "");
    EXPECT_EQ(later.stringValue(ContextChoices::projectKey), "");
    EXPECT_TRUE(ContextSettings::detections(later.dataValue(ContextSettings::detectionsKey)).isEmpty());
    EXPECT_FALSE(model->isChosen(atlas.id));
}

TEST_F(ContextsModelTest, ResetsOnlyChangedBuiltIns) {
    auto model = make();
    const auto id = WritingLibrary::defaults()[4].id;
    EXPECT_FALSE(model->canReset(id));
    const auto atlas = *model->addProject();
    EXPECT_FALSE(model->canReset(atlas.id));
    auto agent = *model->store()[id];
    agent.effects.instructions = "Be brief.";
    model->update(agent);
    EXPECT_TRUE(model->canReset(id));
    model->reset(id);
    EXPECT_EQ(*model->store()[id], WritingLibrary::defaults()[4]);
    model->flushPendingSave();
    EXPECT_EQ(*ContextStore(Defaults(path))[id], WritingLibrary::defaults()[4]);
}

TEST_F(ContextsModelTest, TellsOnceWhenNoContextNeedsTheLanguageModelAnyMore) {
    auto email = WritingLibrary::defaults()[1];
    email.effects.layout = true;
    auto note = WritingLibrary::defaults()[3];
    note.effects.cleanup = CleanupStrategy::localModel;
    writeAsAnotherWriter([&](ContextStore& store) {
        *store.find(email.id) = email;
        *store.find(note.id) = note;
    });
    auto model = make();
    int calls = 0;
    model->languageModelUseChanged = [&] { ++calls; };
    QSignalSpy flips(model.get(), &ContextsModel::needsLanguageModelChanged);
    EXPECT_TRUE(model->needsLanguageModel());
    email.effects.layout = false;
    model->update(email);
    EXPECT_EQ(calls, 0);
    note.effects.cleanup.reset();
    model->update(note);
    EXPECT_FALSE(model->needsLanguageModel());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(flips.count(), 1);
}

TEST_F(ContextsModelTest, ANewerSchemaRefusesEditsAndKeepsTheStoredList) {
    defaults->set(ContextStore::schemaKey, 3);
    const auto stored = defaults->dataValue(ContextStore::key);
    auto model = make();
    auto email = *model->store()[WritingLibrary::defaults()[1].id];
    email.name = "Mail";
    model->update(email);
    EXPECT_EQ(model->saveError(), ContextStoreError::newerFormat().errorDescription());
    EXPECT_FALSE(model->addProject());
    model->learnLanguage(Language::german, email.id);
    // A refused placement is no known term.
    QList<Term> everywhere;
    EXPECT_EQ(model->learn(Term("Travun"), {email.id}, everywhere), std::nullopt);
    EXPECT_TRUE(everywhere.isEmpty());
    model->flushPendingSave();
    EXPECT_EQ(model->store()[email.id]->name, "Email");
    EXPECT_EQ(Defaults(path).dataValue(ContextStore::key), stored);
}

TEST_F(ContextsModelTest, AFailedWriteKeepsTheEditsAndSaysSo) {
    auto model = make(10s);
    auto email = *model->store()[WritingLibrary::defaults()[1].id];
    email.name = "Mail";
    model->update(email);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));  // the defaults file cannot be written now
    model->flushPendingSave();
    EXPECT_EQ(model->saveError(), ContextsModel::saveFailedText);
    // The edit survives another writer's change and is saved once the file can be written again.
    ASSERT_TRUE(QDir().rmdir(path));
    defaults->set(ContextStore::key, defaults->dataValue(ContextStore::key)->replace("Chat message", "Chat"));
    EXPECT_EQ(model->store()[email.id]->name, "Mail");
    EXPECT_EQ(model->store()[WritingLibrary::defaults()[2].id]->name, "Chat");
    EXPECT_FALSE(model->saveError());
    const ContextStore stored{Defaults(path)};
    EXPECT_EQ(stored[email.id]->name, "Mail");
    EXPECT_EQ(stored[WritingLibrary::defaults()[2].id]->name, "Chat");
}

TEST_F(ContextsModelTest, FollowsOutsideChoicesDetectionsAndSightings) {
    auto model = make();
    const auto id = WritingLibrary::defaults()[5].id;
    defaults->set(ContextChoices::writingKey, ContextChoice::context(id).stored());
    EXPECT_EQ(model->choice(Context::Group::writing), ContextChoice::context(id));
    const QHash<QUuid, ProjectDetection> detections{{id, {QDateTime::currentDateTimeUtc(), "Editor"}}};
    defaults->set(ContextSettings::detectionsKey, ContextSettings::data(detections));
    EXPECT_EQ(model->detections().size(), 1);
    defaults->set(ContextStore::sightingsKey, QVariantMap{{"k", QDateTime::currentDateTimeUtc()}});
    EXPECT_EQ(model->store().sightings.size(), 1);
    model->forgetSituations();
    EXPECT_TRUE(model->store().sightings.isEmpty());
    EXPECT_TRUE(model->detections().isEmpty());
    EXPECT_FALSE(defaults->contains(ContextStore::sightingsKey));
    EXPECT_FALSE(defaults->contains(ContextSettings::detectionsKey));
}

TEST_F(ContextsModelTest, LearnsChatLanguagesAndPlacesTermsThroughItsLearning) {
    auto model = make();
    const auto team =
        Context{QUuid::createUuid(), Context::Group::chat, "Team", {}, {}, {}, std::nullopt, false, std::nullopt};
    writeAsAnotherWriter([&](ContextStore& store) { store.contexts.append(team); });
    model->learnLanguage(Language::armenian, team.id);
    EXPECT_EQ(ContextStore(Defaults(path))[team.id]->learnedLanguage, Language::armenian);
    const int saves = savesOfContexts();
    model->learnLanguage(Language::armenian, team.id);
    EXPECT_EQ(savesOfContexts(), saves);

    QList<Term> everywhere{Term("Quillora")};
    EXPECT_EQ(model->learn(Term("Quillora"), {team.id}, everywhere), TermPlacement::known());
    EXPECT_EQ(model->learn(Term("Travun"), {team.id}, everywhere), TermPlacement::context(team.id));
    EXPECT_EQ(ContextStore(Defaults(path))[team.id]->effects.vocabulary, QList<Term>{Term("Travun")});
    EXPECT_EQ(model->learn(Term("Travun"), {}, everywhere), TermPlacement::everywhere());
    EXPECT_EQ(everywhere.size(), 2);
}

}  // namespace
}  // namespace quillora
