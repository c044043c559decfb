/*
 * Follows a held-back term from the stored learner state through the application's own controller
 * to the buttons of the Learning page. The state is stored first, then the controller is built,
 * and the matching history entry is added through the controller's store. The test then opens that
 * entry from the page and deletes it, expecting the buttons to follow.
 */
#include "app/controller/history_commands.h"
#include "app/models/learner_job.h"
#include "app/pages/learning/learning_view_backend.h"
#include "app/pages/wired_pages_fixture.h"
#include "kit/history/history_store.h"

namespace quillora::test {
namespace {

class LearningWired : public WiredPages {
protected:
    LearningWired() { data = QStringLiteral(QUILLORA_TEST_DATA); }
};

TEST_F(LearningWired, ShowDictationOpensItsEntryUntilTheEntryIsDeleted) {
    // Chosen up front, so the event stored now and the entry created later carry the same id.
    const QUuid dictation = QUuid::createUuid();
    LearnerEvent held;
    held.kind = LearnerEvent::Kind::heldBack;
    held.text = QStringLiteral("Zephyr");
    held.heard = QStringLiteral("zeffer");
    held.dictation = dictation;
    LearnerState state;
    state.runs << LearnerRun(QDateTime::currentDateTimeUtc().addSecs(-300), {held});
    state.declined = {QStringLiteral("orion"), QStringLiteral("alpha")};
    // Must come before build(), so the controller starts with this state in place.
    state.save(*defaults);
    build();
    auto* store = controller->historyModel().store();
    ASSERT_TRUE(store);
    auto created = store->create(dictation, HistoryKind::dictation);
    ASSERT_TRUE(created.has_value());
    (*created)->setTranscript(QStringLiteral("Zephyr is here."));
    (*created)->setState(DictationStatus::pasteSent);
    ASSERT_TRUE(store->save().has_value());
    // The entry was created directly on the store, so the model is told to read it again.
    controller->historyModel().refresh();

    LearningViewBackend* page = controller->learningPage();
    ASSERT_TRUE(page);
    auto& view = showPage(QStringLiteral("LearningScene.qml"), page, {820, 760});
    ASSERT_TRUE(view.shown("showDictation"));
    ASSERT_TRUE(view.shown("declined-alpha"));
    EXPECT_TRUE(view.find("showDictation")->isEnabled());
    view.saveBoth(QStringLiteral("learning-wired"), QStringLiteral("LearningView-held-back"));
    view.click("showDictation");
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), Destination::dictations(dictation));

    // Deleting the entry through the controller disables what would look for it.
    ASSERT_FALSE(controller->historyModel().entries().empty());
    controller->historyCommands().remove(controller->historyModel().entries().front().get());
    view.settle();
    // Nothing was called on the page after the removal, so it has to notice the missing entry by
    // itself.
    EXPECT_FALSE(view.find("showDictation")->isEnabled());
    EXPECT_FALSE(view.find("learnAnyway")->isEnabled());
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

}  // namespace
}  // namespace quillora::test
