#include "kit/cleanup/composer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quillora;

namespace {

Everywhere everywhere() {
    return Everywhere{{Language::english, Language::german, Language::armenian},
                      std::nullopt,
                      Language::german,
                      {Term("Slack")},
                      CleanupStrategy::simple,
                      "Clean."};
}

Capabilities allowed(GrantSet grants = {Grant::readNearbyText, Grant::languageModel}) {
    Capabilities capabilities;
    capabilities.permissions.accessibility = true;
    capabilities.grants = Grants(grants);
    return capabilities;
}

AppliedContext context(const char* name, Effects effects, std::optional<LayoutKind> kind = std::nullopt) {
    return AppliedContext{name, false, std::move(effects), {}, kind};
}

QJsonValue parsed(const char* json) { return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().first(); }

}  // namespace

TEST(Composer, WithoutContextsEverythingComesFromTheAppWideSettings) {
    const auto resolved = Composer::compose(everywhere(), {}, std::nullopt, std::nullopt, allowed());
    EXPECT_EQ(resolved.settings.languages, (QList<Language>{Language::german, Language::english}));
    EXPECT_EQ(resolved.settings.vocabulary, QStringList{"Slack"});
    EXPECT_TRUE(resolved.settings.readsNearbyText);
    EXPECT_EQ(resolved.settings.instructions, "Clean.");
    EXPECT_EQ(resolved.provenance.size(), 7);
    for (auto key : allSettingKeys) EXPECT_EQ(resolved.provenance.value(key), SettingSource::everywhere());
    EXPECT_EQ(resolved.summary(), std::nullopt);
}

TEST(Composer, SummarisesWhatDidNotComeFromTheAppWideSettings) {
    auto localModel = everywhere();
    localModel.cleanup = CleanupStrategy::localModel;
    const struct {
        const char* name;
        Everywhere everywhere;
        QList<AppliedContext> contexts;
        std::optional<FoundLanguage> found;
        std::optional<Language> language;
        Capabilities capabilities;
        std::optional<QString> summary;
    } cases[] = {
        {"fixed German",
         everywhere(),
         {context("Email", Effects{.language = LanguageChoice::fixed(Language::german)})},
         std::nullopt,
         std::nullopt,
         allowed(),
         "Language: German, from Email"},
        {"local model without its grant",
         localModel,
         {},
         std::nullopt,
         std::nullopt,
         allowed({Grant::readNearbyText}),
         "Cleanup: Simple, not available"},
        {"both",
         localModel,
         {context("Email", Effects{.language = LanguageChoice::fixed(Language::german)})},
         std::nullopt,
         std::nullopt,
         allowed({}),
         "Language: German, from Email · Cleanup: Simple, not available"},
        {"chosen outside yours",
         everywhere(),
         {},
         std::nullopt,
         Language::french,
         allowed(),
         "Language: French, chosen"},
        {"found in the conversation",
         everywhere(),
         {context("Chat", Effects{.language = LanguageChoice::fromConversation()})},
         FoundLanguage(Language::english, FoundLanguage::Source::conversation, false),
         std::nullopt,
         allowed(),
         "Language: English first, in the conversation"},
        {"chat memory",
         everywhere(),
         {context("Chat", Effects{.language = LanguageChoice::fromConversation()})},
         FoundLanguage(Language::english, FoundLanguage::Source::chatMemory, false),
         std::nullopt,
         allowed(),
         "Language: English first, last used in this chat"},
        {"fixed outside yours is ignored",
         everywhere(),
         {context("Email", Effects{.language = LanguageChoice::fixed(Language::french)})},
         std::nullopt,
         std::nullopt,
         allowed(),
         std::nullopt},
        {"instructions, layout and form",
         everywhere(),
         {context("Email", Effects{.instructions = " Be brief. ", .layout = true}, LayoutKind::email),
          context("Commit", Effects{.form = TextForm::commit})},
         std::nullopt,
         std::nullopt,
         allowed(),
         "Instructions from Email · Layout: email, from Email · Formatting: commit summary and body, from Commit"},
        {"layout without the grant",
         everywhere(),
         {context("Email", Effects{.layout = true}, LayoutKind::email)},
         std::nullopt,
         std::nullopt,
         allowed({}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto resolved = Composer::compose(c.everywhere, c.contexts, c.found, c.language, c.capabilities);
        EXPECT_EQ(resolved.summary(), c.summary) << c.name;
    }
}

TEST(Composer, LaterContextsWinAndCorrectionsAreRecorded) {
    const auto german = context("Style", Effects{.language = LanguageChoice::fixed(Language::german)});
    const auto project = context("Project", Effects{.language = LanguageChoice::automatic()});
    auto resolved = Composer::compose(everywhere(), {german, project}, std::nullopt, std::nullopt, allowed());
    EXPECT_EQ(resolved.settings.languages, (QList<Language>{Language::german, Language::english}));
    EXPECT_EQ(resolved.provenance.value(SettingKey::language), SettingSource::context("Project"));

    // A certain finding of the own-model language gives exactly that language.
    resolved = Composer::compose(
        everywhere(), {context("Chat", Effects{.language = LanguageChoice::fromConversation()})},
        FoundLanguage(Language::armenian, FoundLanguage::Source::nearbyText, true), std::nullopt, allowed());
    EXPECT_EQ(resolved.settings.languages, QList<Language>{Language::armenian});
    EXPECT_EQ(resolved.provenance.value(SettingKey::language), SettingSource::found(FoundLanguage::Source::nearbyText));

    // A pinned language outside yours leaves the decision to the contexts.
    auto pinned = everywhere();
    pinned.pinnedLanguage = Language::french;
    resolved = Composer::compose(pinned, {german}, std::nullopt, std::nullopt, allowed());
    EXPECT_EQ(resolved.settings.languages, QList<Language>{Language::german});

    // Blank instructions add nothing; a replacement keeps earlier sections.
    const auto blank = context("Blank", Effects{.instructions = "   "});
    const auto adds = context("Adds", Effects{.instructions = "Add."});
    const auto replaces = context("Replaces", Effects{.instructions = "Only this.", .replacesInstructions = true});
    resolved = Composer::compose(everywhere(), {blank, adds, replaces}, std::nullopt, std::nullopt, allowed());
    EXPECT_EQ(resolved.settings.instructions, "Only this.");
    EXPECT_EQ(resolved.settings.sections, (QList<CleanupSection>{CleanupSection{"Adds", "Add.", {}}}));
    EXPECT_EQ(resolved.provenance.value(SettingKey::instructions), SettingSource::context("Replaces"));

    // Terms append in context order; an empty list changes no provenance.
    const auto terms = context("Terms", Effects{.vocabulary = QList<Term>{Term("Slack"), Term("Jira")}});
    const auto none = context("None", Effects{.vocabulary = QList<Term>{}});
    resolved = Composer::compose(everywhere(), {terms, none}, std::nullopt, std::nullopt, allowed());
    EXPECT_EQ(resolved.settings.vocabulary, (QStringList{"Slack", "Slack", "Jira"}));
    EXPECT_EQ(resolved.provenance.value(SettingKey::vocabulary), SettingSource::context("Terms"));

    // Layout on without a kind, and on then off.
    resolved = Composer::compose(everywhere(), {context("On", Effects{.layout = true})}, std::nullopt, std::nullopt,
                                 allowed());
    EXPECT_EQ(resolved.settings.layout, std::nullopt);
    EXPECT_EQ(resolved.provenance.value(SettingKey::layout), SettingSource::context("On"));
    resolved = Composer::compose(
        everywhere(),
        {context("On", Effects{.layout = true}, LayoutKind::note), context("Off", Effects{.layout = false})},
        std::nullopt, std::nullopt, allowed());
    EXPECT_EQ(resolved.settings.layout, std::nullopt);
    EXPECT_EQ(resolved.provenance.value(SettingKey::layout), SettingSource::context("Off"));

    // Nearby text without Accessibility is off.
    auto noAccessibility = allowed();
    noAccessibility.permissions.accessibility = false;
    resolved = Composer::compose(everywhere(), {}, std::nullopt, std::nullopt, noAccessibility);
    EXPECT_FALSE(resolved.settings.readsNearbyText);
    EXPECT_EQ(resolved.provenance.value(SettingKey::readsNearbyText),
              SettingSource::unavailable(Availability::Reason::needsAccessibility()));
}

TEST(Effects, ReadsKeyByKeyAndWritesOnlySetFields) {
    EXPECT_EQ(Effects::decode(parsed("{}")), Effects{});
    EXPECT_EQ(writeJson(Effects{}.encoded()), "{}");

    const struct {
        const char* json;
        Effects expected;
    } cases[] = {
        {R"({"language":{"fixed":{"_0":"de"}},"layout":true,"cleanup":"fancy"})",
         Effects{.language = LanguageChoice::fixed(Language::german), .layout = true}},
        {R"({"language":{"automatic":{},"fixed":{"_0":"de"}},"cleanup":"off"})",
         Effects{.cleanup = CleanupStrategy::off}},
        {R"({"vocabulary":"Slack","form":"line"})", Effects{.form = TextForm::line}},
        {R"({"vocabulary":["Slack",5,{"text":"Jira"}]})",
         Effects{.vocabulary = QList<Term>{Term("Slack"), Term("Jira")}}},
        {R"({"replacesInstructions":"yes","instructions":"Be brief.","layout":null,"other":1})",
         Effects{.instructions = "Be brief."}},
        {R"({"form":"Line","replacesInstructions":false})", Effects{.replacesInstructions = false}},
    };
    for (const auto& c : cases) EXPECT_EQ(Effects::decode(parsed(c.json)), c.expected) << c.json;
    EXPECT_FALSE(Effects::decode(parsed("[]")));
    EXPECT_FALSE(Effects::decode(parsed(R"("x")")));

    const Effects full{LanguageChoice::fromConversation(),
                       QList<Term>{Term("Slack")},
                       CleanupStrategy::localModel,
                       "Be brief.",
                       true,
                       false,
                       TextForm::commit};
    EXPECT_EQ(writeJson(full.encoded()),
              R"({"language":{"fromConversation":{}},"vocabulary":["Slack"],"cleanup":"localModel",)"
              R"("instructions":"Be brief.","replacesInstructions":true,"layout":false,"form":"commit"})");
    EXPECT_EQ(Effects::decode(QJsonDocument::fromJson(writeJson(full.encoded())).object()), full);
}
