/*
 * Checks how corrections and learned terms tied to a dictation are shown, and what can be done
 * about them. Feedback is kept on the entry as JSON and becomes one sentence per readable record;
 * learned terms are gathered from the controller's contexts and its general vocabulary by the
 * dictation's ID. Undoing a term changes those vocabularies, while choosing a writing style asks
 * the controller for a retry. The first test needs no store, the others share a fixture with one
 * saved dictation.
 */
#include "app/pages/history/history_feedback_backend.h"
#include "history_pages_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::berlin;

// Two of the sentences leave out part of the record: keeping the original names neither value, and
// an edit shows just the text that was wanted. An empty wanted text still gets its quotation
// marks.
TEST(FeedbackLine, EachSignalHasItsSentence) {
    test::PagesLocale locale;
    struct Case {
        Feedback::Signal signal;
        QString did;
        QString wanted;
        QString line;
    };
    const std::vector<Case> cases{
        {Feedback::Signal::contextsChanged, "Email", "Chat message", "Writing style changed: Email → Chat message"},
        {Feedback::Signal::chosenByHand, "Atlas", "Borealis", "Chosen manually: Atlas → Borealis"},
        {Feedback::Signal::retriedInLanguage, "en", "de", "Retried in another language: English → German"},
        // A language this version does not know shows its stored code.
        {Feedback::Signal::retriedInLanguage, "en", "tlh", "Retried in another language: English → tlh"},
        {Feedback::Signal::usedOriginal, "localModel", "recognized", "Original kept over cleanup"},
        {Feedback::Signal::edited, "Helo", "Hello, Anna", "Edited after pasting: “Hello, Anna”"},
        {Feedback::Signal::edited, "Helo", "", "Edited after pasting: “”"},
    };
    for (const Case& c : cases) EXPECT_EQ(HistoryFeedbackBackend::line({c.signal, c.did, c.wanted, 0}), c.line);
}

class HistoryFeedbackTest : public ::testing::Test {
protected:
    test::PagesLocale locale;
    test::TempFolder folder;
    std::unique_ptr<test::PagesController> controller;
    HistoryEntryPtr entry;

    void SetUp() override {
        test::writeStore(folder.path(), {});
        controller = std::make_unique<test::PagesController>(folder.path());
        // The page's entry is made once for all tests, without audio; a test that needs a retry
        // writes the file itself.
        entry = test::addEntry(*controller->historyModel()->store(), HistoryKind::dictation, DictationStatus::pasteSent,
                               berlin(2026, 6, 1, 9), QStringLiteral("Hello"));
        ASSERT_TRUE(controller->historyModel()->store()->save().has_value());
    }
    // The dictation's ID is what ties a term to an entry. Passing another ID gives a term that is
    // learned but must not be listed for this one.
    Term learned(const QString& text, const QUuid& from) {
        TermLearned how;
        how.heard = text.toLower();
        how.dictation = from;
        return Term(text, how);
    }
};

TEST_F(HistoryFeedbackTest, UnreadableRecordsAreLeftOutAndTheRestKeepTheirOrder) {
    // The first and last records are good. The second has an unknown signal and a number where
    // text belongs, and the third is not an object at all; neither may stop the records after it
    // from being read.
    const QJsonArray records{
        QJsonObject{{"signal", "contextsChanged"}, {"did", "Email"}, {"wanted", "Note"}, {"at", 1.0}},
        QJsonObject{{"signal", "louder"}, {"did", 3}},
        QJsonValue(42),
        QJsonObject{{"signal", "edited"}, {"did", "a"}, {"wanted", "b"}, {"at", 2.0}},
    };
    entry->setFeedback(QJsonDocument(records).toJson(QJsonDocument::Compact));
    test::FeedbackPage feedback(controller.get());
    feedback.setEntry(entry.get());
    EXPECT_EQ(feedback.feedbackLines(),
              (QStringList{"Writing style changed: Email → Note", "Edited after pasting: “b”"}));
    EXPECT_TRUE(feedback.learnedTerms().isEmpty());
}

TEST_F(HistoryFeedbackTest, LearnedTermsComeFromEveryVocabularyAndUndoRemovesThemEverywhere) {
    // Quillora is learned in two contexts from the same dictation, and Anna was entered without
    // being learned, so undoing must remove the first twice and leave the second alone.
    Context email = test::context(Context::Group::writing, QStringLiteral("Email"), QStringLiteral("email"));
    email.effects.vocabulary =
        QList<Term>{learned(QStringLiteral("Quillora"), entry->id()), Term(QStringLiteral("Anna"))};
    Context atlas = test::context(Context::Group::project, QStringLiteral("Atlas"));
    atlas.effects.vocabulary = QList<Term>{learned(QStringLiteral("Quillora"), entry->id())};
    // The second list is the vocabulary outside any context. Its terms come after those of the
    // contexts, and Other is left out because it has a different dictation's ID.
    controller->setContexts({email, atlas}, {learned(QStringLiteral("Borealis"), entry->id()),
                                             learned(QStringLiteral("Other"), QUuid::createUuid())});
    test::FeedbackPage feedback(controller.get());
    feedback.setEntry(entry.get());
    QStringList labels;
    for (const QVariant& term : feedback.learnedTermsValue()) labels << term.toMap().value("label").toString();
    EXPECT_EQ(labels, (QStringList{"Learned: Quillora", "Learned: Quillora", "Learned: Borealis"}));
    EXPECT_EQ(feedback.learnedTermsValue()[2].toMap().value("undoLabel").toString(),
              QStringLiteral("Undo learning Borealis"));

    QSignalSpy changed(&feedback, &HistoryFeedbackBackend::changed);
    // Index 0 is the Quillora of the first context, but the term is removed by what it is and not
    // by its place: the second Quillora goes too, and just Borealis remains.
    feedback.undo(0);
    EXPECT_GE(changed.count(), 1);
    labels.clear();
    for (const QVariant& term : feedback.learnedTermsValue()) labels << term.toMap().value("label").toString();
    EXPECT_EQ(labels, QStringList{"Learned: Borealis"});
    // Gone from both contexts; a vocabulary left empty is none.
    EXPECT_EQ(controller->allContexts()[0].effects.vocabulary, QList<Term>{Term(QStringLiteral("Anna"))});
    // Atlas had no other term, so its vocabulary becomes an absent value and not an empty list.
    EXPECT_FALSE(controller->allContexts()[1].effects.vocabulary.has_value());
}

TEST_F(HistoryFeedbackTest, WritingStylesTheDictationUsedAreDisabled) {
    // Two styles are both called Email, but just the first has the built-in ID, and it alone gets
    // the envelope; the others use the pencil. The project in between is no writing style and must
    // not be listed.
    controller->setContexts({test::context(Context::Group::writing, QStringLiteral("Email"), QStringLiteral("email")),
                             test::context(Context::Group::project, QStringLiteral("Atlas")),
                             test::context(Context::Group::writing, QStringLiteral("Poems")),
                             test::context(Context::Group::writing, QStringLiteral("Email"))});
    test::FeedbackPage feedback(controller.get());
    feedback.setEntry(entry.get());
    feedback.setModel(controller->historyModel());
    // Puts an item into one string, name and symbol, with a mark added when it is disabled. It
    // asks the page anew on each call, so changes to the entry show up.
    const auto items = [&] {
        QStringList result;
        for (const QVariant& item : feedback.writingItems()) {
            const QVariantMap map = item.toMap();
            result << map.value("name").toString() + "|" + map.value("symbol").toString() +
                          (map.value("enabled").toBool() ? "" : "|off");
        }
        return result;
    };
    EXPECT_EQ(items(), (QStringList{"Email|envelope", "Poems|pencil.line", "Email|pencil.line"}));
    // The entry keeps the style's name and no ID, so both styles named Email are disabled.
    entry->setWriting(QStringLiteral("Email"));
    EXPECT_EQ(items(), (QStringList{"Email|envelope|off", "Poems|pencil.line", "Email|pencil.line|off"}));
    // A name that matches no style, as after a style was removed, disables nothing.
    entry->setWriting(QStringLiteral("Gone"));
    EXPECT_EQ(items(), (QStringList{"Email|envelope", "Poems|pencil.line", "Email|pencil.line"}));

    // Choosing retries with that style, only while retrying is possible.
    ASSERT_TRUE(test::writeSpokenRecording(controller->historyModel()->store()->audioURL(entry->id()),
                                           QStringLiteral("Hello")));
    // The index counts the listed styles and not the contexts: Poems is item 1 here, although it
    // is at position 2 among the contexts.
    feedback.chooseWriting(1);
    ASSERT_EQ(controller->retries.size(), 1u);
    EXPECT_EQ(controller->retries[0].writing, QStringLiteral("Poems"));
    EXPECT_EQ(controller->retries[0].language, std::nullopt);
    // The same choice while busy must add no second retry.
    controller->setBusy(true);
    feedback.chooseWriting(1);
    EXPECT_EQ(controller->retries.size(), 1u);
}

TEST_F(HistoryFeedbackTest, SettingsSummaryIsShownAsStored) {
    test::FeedbackPage feedback(controller.get());
    feedback.setEntry(entry.get());
    EXPECT_EQ(feedback.settingsSummary(), QString());
    // The text is set after the page has the entry and comes back unchanged; an entry without one
    // gives an empty string, as above.
    entry->setSettingsSummary(QStringLiteral("English · Local model cleanup · 3 terms"));
    EXPECT_EQ(feedback.settingsSummary(), QStringLiteral("English · Local model cleanup · 3 terms"));
}

}  // namespace
}  // namespace quillora
