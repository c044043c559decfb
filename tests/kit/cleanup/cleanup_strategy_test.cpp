#include "kit/cleanup/cleanup_strategy.h"

#include <gtest/gtest.h>

#include "foundation/defaults.h"
#include "kit/dictation/language_choice.h"

using namespace quillora;

TEST(CleanupStrategy, ReadsTheStoredStrategyAndFallsBackToSimple) {
    struct Case {
        QVariant stored;
        CleanupStrategy expected;
    };
    const std::vector<Case> cases{
        {QString("off"), CleanupStrategy::off},
        {QString("simple"), CleanupStrategy::simple},
        {QString("localModel"), CleanupStrategy::localModel},
        {QVariant(), CleanupStrategy::simple},
        {QString("LocalModel"), CleanupStrategy::simple},
        {QString(""), CleanupStrategy::simple},
        {true, CleanupStrategy::simple},
        {2, CleanupStrategy::simple},
    };
    for (const auto& c : cases) {
        auto defaults = Defaults::inMemory();
        if (c.stored.isValid()) defaults->set(CleanupStrategies::key, c.stored);
        EXPECT_EQ(CleanupStrategies::stored(*defaults), c.expected) << c.stored.toString().toStdString();
        EXPECT_EQ(defaults->value(CleanupStrategies::key),
                  (c.stored.isValid() ? Defaults::normalized(c.stored) : QVariant()))
            << "reading changes nothing";
    }
}

TEST(CleanupStrategy, MigratesTheLegacyTranscriptStyleOnce) {
    struct Case {
        QVariant legacy;
        QVariant current;
        QVariant expected;
    };
    const std::vector<Case> cases{
        {QString("verbatim"), QVariant(), QString("off")},
        {QString("polished"), QVariant(), QString("simple")},
        {QString("Verbatim"), QVariant(), QString("simple")},
        {false, QVariant(), QString("simple")},
        {QString("verbatim"), QString("localModel"), QString("localModel")},
        {QVariant(), QVariant(), QVariant()},
        {QVariant(), QString("off"), QString("off")},
    };
    for (const auto& c : cases) {
        auto defaults = Defaults::inMemory();
        if (c.legacy.isValid()) defaults->set(CleanupStrategies::legacyKey, c.legacy);
        if (c.current.isValid()) defaults->set(CleanupStrategies::key, c.current);
        CleanupStrategies::migrate(*defaults);
        EXPECT_EQ(defaults->value(CleanupStrategies::key), c.expected) << c.legacy.toString().toStdString();
        EXPECT_FALSE(defaults->contains(CleanupStrategies::legacyKey));
    }
}

TEST(CleanupStrategy, RoundTripsItsRawStrings) {
    for (auto s : {CleanupStrategy::off, CleanupStrategy::simple, CleanupStrategy::localModel}) {
        EXPECT_EQ(cleanupStrategyFromRaw(rawValue(s)), s);
    }
    EXPECT_EQ(rawValue(CleanupStrategy::localModel), "localModel");
    EXPECT_EQ(cleanupStrategyFromRaw("Off"), std::nullopt);
}

TEST(LanguageChoice, CarriesALanguageOnlyWhenFixed) {
    const auto french = LanguageChoice::fixed(Language{"fr"});
    EXPECT_TRUE(french.isFixed());
    EXPECT_EQ(french.fixedLanguage(), Language{"fr"});
    EXPECT_NE(french, LanguageChoice::fixed(Language{"de"}));
    for (const auto& other : {LanguageChoice::automatic(), LanguageChoice::fromConversation()}) {
        EXPECT_FALSE(other.isFixed());
        EXPECT_EQ(other.fixedLanguage(), std::nullopt);
        EXPECT_NE(other, french);
    }
    EXPECT_NE(LanguageChoice::automatic(), LanguageChoice::fromConversation());
}
