/*
 * Checks the choice of cleanup strategy from the stored setting to the cleaner and the texts shown
 * for it. The setting is a raw string in Defaults; stored() reads it with simple as the fallback,
 * and migrate() fills it from an older key. The strategy then selects the cleaner object and the
 * descriptions, which depend on the languages in use. LanguageChoice and ModelLoading, two
 * neighbouring settings types, are checked here as well.
 */
#include "kit/cleanup/cleanup_strategy.h"

#include "foundation/defaults.h"
#include "kit/dictation/grants.h"
#include "kit/dictation/language_choice.h"

#include <gtest/gtest.h>

using namespace quillora;

// The match is exact, so "LocalModel" falls back just like an empty string, a boolean or a number.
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
        // A fresh store for each row keeps one row's value from reaching the next.
        auto defaults = Defaults::inMemory();
        if (c.stored.isValid()) defaults->set(CleanupStrategies::key, c.stored);
        EXPECT_EQ(CleanupStrategies::stored(*defaults), c.expected) << c.stored.toString().toStdString();
        // The fallback must not be written back: a missing key stays missing, and an unusable
        // value stays as it was. The expected value goes through normalized because the store may
        // hold it in another form than the one set.
        EXPECT_EQ(defaults->value(CleanupStrategies::key),
                  (c.stored.isValid() ? Defaults::normalized(c.stored) : QVariant()))
            << "reading changes nothing";
    }
}

// Of the old values just "verbatim" turns cleanup off; anything else that was set, even a boolean,
// becomes simple. A strategy already stored wins over the old key, so "verbatim" beside
// "localModel" leaves "localModel". With neither key set nothing is written, and the default stays
// a default.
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
        // The old key goes away even when its value wasn't used. Otherwise a later run could bring
        // it back after the new key was cleared.
        EXPECT_FALSE(defaults->contains(CleanupStrategies::legacyKey));
    }
}

TEST(CleanupStrategy, RoundTripsItsRawStrings) {
    for (auto s : {CleanupStrategy::off, CleanupStrategy::simple, CleanupStrategy::localModel}) {
        EXPECT_EQ(cleanupStrategyFromRaw(rawValue(s)), s);
    }
    // The raw strings are what is stored, so renaming one would make saved settings fall back to
    // simple.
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
    // Neither of these has a fixed language, so comparing that alone would make them equal; the
    // kind has to count too.
    EXPECT_NE(LanguageChoice::automatic(), LanguageChoice::fromConversation());
}

namespace {

// Takes the language name from the default locale, so the expected sentences hold wherever the
// tests run.
QString name(const Language& language) { return language.name(QLocale()); }

}  // namespace

TEST(CleanupStrategy, HasLabelsCleanersAndSettingsTexts) {
    EXPECT_EQ(label(CleanupStrategy::localModel), QStringLiteral("Local model"));
    EXPECT_EQ(CleanupStrategies::allCases(),
              (QList<CleanupStrategy>{CleanupStrategy::off, CleanupStrategy::simple, CleanupStrategy::localModel}));
    // Off has no cleaner at all, so callers must be ready for null.
    EXPECT_EQ(cleaner(CleanupStrategy::off, nullptr, {}, {}), nullptr);
    EXPECT_EQ(cleaner(CleanupStrategy::simple, nullptr, {}, {})->step(), CleanupStep::simple);
    const auto model = std::dynamic_pointer_cast<ModelCleaner>(
        cleaner(CleanupStrategy::localModel, nullptr, QStringLiteral("Be terse."), {{"A", "B", {}}}));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->instructions(), QStringLiteral("Be terse."));
    // The model cleaner handles English alone, and the sentence about other languages below
    // matches that.
    EXPECT_EQ(model->languages(), (QSet<Language>{Language::english}));

    const QString base = QStringLiteral(
        "A language model on this computer also removes stutters and false starts and applies spoken corrections, "
        "following your instructions. Dictations keeps the original.");
    EXPECT_EQ(detail(CleanupStrategy::localModel, {Language::english}), base);
    // English is dropped from the list although it stands in the middle of the input; the other
    // two keep their order.
    EXPECT_EQ(detail(CleanupStrategy::localModel, {Language::german, Language::english, Language::armenian}),
              base + " It is currently available in English only, so dictations in " + name(Language::german) +
                  " and " + name(Language::armenian) + " are pasted as recognized.");
    EXPECT_EQ(detail(CleanupStrategy::simple, {Language::english}),
              QStringLiteral("Removes filler words like “um” and “uh”. Dictations keeps the original."));
    EXPECT_TRUE(detail(CleanupStrategy::off, {}).startsWith(QStringLiteral("Pastes the text as recognized.")));
}

// The summary splits the languages into those whose fillers are removed and those where they stay,
// and leaves out a half that is empty. English alone gets sample words instead of its name. Three
// names are joined as "A, B and C".
TEST(CleanupStrategy, SummarisesWhichLanguagesLoseTheirFillers) {
    EXPECT_EQ(CleanupStrategies::fillerSummary({Language::english}),
              QStringLiteral("Removes filler words like “um” and “uh”"));
    EXPECT_EQ(CleanupStrategies::fillerSummary({Language::english, Language::armenian}),
              "Removes filler words in " + name(Language::english) + ", and leaves them in " +
                  name(Language::armenian) + " as spoken");
    EXPECT_EQ(CleanupStrategies::fillerSummary({Language::german, Language::french, Language::russian}),
              "Removes filler words in " + name(Language::german) + ", " + name(Language::french) + " and " +
                  name(Language::russian));
    EXPECT_EQ(CleanupStrategies::fillerSummary({Language::armenian}),
              "Leaves filler words in " + name(Language::armenian) + " as spoken");
}

// The mode isn't stored by itself here: it follows from whether the grant to keep the language
// model loaded is present, and without it the model loads when dictating.
TEST(ModelLoading, FollowsTheGrantAndDescribesItself) {
    EXPECT_EQ(ModelLoading(Grants(GrantSet{Grant::keepLanguageModelLoaded})), ModelLoading::keepLoaded);
    EXPECT_EQ(ModelLoading(Grants()), ModelLoading::whenDictating);
    EXPECT_EQ(ModelLoading::fromRaw(QStringLiteral("keepLoaded")), ModelLoading::keepLoaded);
    EXPECT_EQ(ModelLoading::fromRaw(QStringLiteral("always")), std::nullopt);
    EXPECT_EQ(ModelLoading(ModelLoading::whenDictating).label(), QStringLiteral("Load when dictating"));
    // 600 seconds are the 10 minutes named in the text below, so a change to one has to reach the
    // other.
    EXPECT_EQ(ModelLoading::idleUnload, std::chrono::seconds(600));
    EXPECT_TRUE(ModelLoading(ModelLoading::whenDictating)
                    .detail()
                    .startsWith(QStringLiteral("Frees that memory after 10 minutes without a dictation.")));
    EXPECT_TRUE(ModelLoading(ModelLoading::keepLoaded).detail().startsWith(QStringLiteral("Cleanup starts at once.")));
}
