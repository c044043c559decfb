#include "app/models/everywhere_settings.h"

#include "app/models/privacy_model.h"
#include "foundation/defaults.h"
#include "kit/cleanup/cleanup_prompt.h"
#include "kit/cleanup/everywhere.h"
#include "support/temp_folder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quillora;

namespace {

class EverywhereSettingsTest : public ::testing::Test {
protected:
    test::TempFolder folder;
    QString path = folder.filePath("Defaults.json");
    Defaults defaults{path};
};

}  // namespace

TEST_F(EverywhereSettingsTest, ReadsDefaultsWhenNothingIsStored) {
    PrivacyModel privacy(defaults);
    EverywhereSettings settings(defaults, privacy);
    EXPECT_EQ(settings.vocabulary(), "");
    EXPECT_TRUE(settings.terms().isEmpty());
    EXPECT_EQ(settings.cleanup(), CleanupStrategy::simple);
    EXPECT_EQ(settings.instructions(), CleanupPrompt::defaultInstructions());

    defaults.set(CleanupPrompt::instructionsKey, QString());
    EverywhereSettings empty(defaults, privacy);
    EXPECT_EQ(empty.instructions(), "");
    EXPECT_EQ(Everywhere::read(defaults).instructions, CleanupPrompt::defaultInstructions());
}

TEST_F(EverywhereSettingsTest, LocalModelCleanupGrantsTheLanguageModelOnce) {
    PrivacyModel privacy(defaults);
    EverywhereSettings settings(defaults, privacy);
    int ownCalls = 0;
    int privacyCalls = 0;
    settings.languageModelUseChanged = [&] { ++ownCalls; };
    privacy.languageModelUseChanged = [&] { ++privacyCalls; };
    QSignalSpy changed(&settings, &EverywhereSettings::cleanupChanged);

    settings.setCleanup(CleanupStrategy::localModel);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(ownCalls, 0);
    EXPECT_EQ(privacyCalls, 1);
    Defaults reopened(path);
    EXPECT_EQ(reopened.stringValue(CleanupStrategies::key), "localModel");
    EXPECT_EQ(Grants(reopened).value(Grant::languageModel), true);
    EXPECT_TRUE(Grants(reopened).isDecided(Grant::languageModel));

    settings.setCleanup(CleanupStrategy::localModel);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(ownCalls, 0);

    settings.setCleanup(CleanupStrategy::off);
    settings.setCleanup(CleanupStrategy::localModel);
    EXPECT_EQ(ownCalls, 2) << "the grant is there now";
    EXPECT_EQ(privacyCalls, 1);
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(EverywhereSettingsTest, PrivacyCallsItsCallbackOnlyForLanguageModelGrants) {
    PrivacyModel privacy(defaults);
    int calls = 0;
    privacy.languageModelUseChanged = [&] { ++calls; };
    privacy.setGrant(Grant::readNearbyText, true);
    privacy.setGrant(Grant::modelResolver, false);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(Grants(Defaults(path)).isDecided(Grant::modelResolver)) << "a decision alone is saved";
    privacy.setGrant(Grant::keepLanguageModelLoaded, true);
    privacy.setGrant(Grant::modelResolver, true);
    EXPECT_EQ(calls, 2);
}

TEST_F(EverywhereSettingsTest, VocabularyWritesBackAndNotifiesOnlyOnChange) {
    const TermLearned learned{QDateTime(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC), "yerevan", std::nullopt, false, true};
    Everywhere::setVocabulary(QList<Term>{Term("Slack"), Term("Երևան", learned)}, defaults);
    PrivacyModel privacy(defaults);
    EverywhereSettings settings(defaults, privacy);
    EXPECT_EQ(settings.vocabulary(), "Slack\nԵրևան");
    QSignalSpy vocabulary(&settings, &EverywhereSettings::vocabularyChanged);
    QSignalSpy terms(&settings, &EverywhereSettings::termsChanged);

    settings.setVocabulary("Slack\nԵրևան\nJira");
    EXPECT_EQ(vocabulary.count(), 1);
    EXPECT_EQ(terms.count(), 1);
    EXPECT_EQ(settings.terms(), (QList<Term>{Term("Slack"), Term("Երևան", learned), Term("Jira")}));

    // Equal text: no notification, but the store is written and the terms re-read.
    defaults.remove(Everywhere::vocabularyKey);
    settings.setVocabulary("Slack\nԵրևան\nJira");
    EXPECT_EQ(vocabulary.count(), 1);
    EXPECT_EQ(terms.count(), 2) << "the learned data went with the removed value";
    EXPECT_EQ(Defaults(path).stringValue(Everywhere::vocabularyKey), "Slack\nԵրևան\nJira");

    settings.replace(settings.terms());
    EXPECT_EQ(vocabulary.count(), 1);

    settings.replace({Term("Slack"), Term("Երևան", learned)});
    EXPECT_EQ(settings.vocabulary(), "Slack\nԵրևան");
    EXPECT_EQ(settings.terms(), (QList<Term>{Term("Slack"), Term("Երևան", learned)}));
    EXPECT_TRUE(Defaults(path).dataValue(Everywhere::vocabularyKey));
    settings.replace({Term("Slack")});
    EXPECT_EQ(Defaults(path).value(Everywhere::vocabularyKey), QVariant(QString("Slack")));

    QSignalSpy instructions(&settings, &EverywhereSettings::instructionsChanged);
    settings.setInstructions("  Be brief. ");
    settings.setInstructions("  Be brief. ");
    EXPECT_EQ(instructions.count(), 1);
    EXPECT_EQ(Defaults(path).stringValue(CleanupPrompt::instructionsKey), "  Be brief. ");
}
