#include "context/contexts/context.h"

#include "context/contexts/applicability.h"
#include "foundation/defaults.h"
#include "support/temp_folder.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace quillora {
namespace {

QJsonValue parsed(const char* json) { return QJsonDocument::fromJson(json).object(); }

QByteArray written(const JsonValue& value) { return writeJson(value); }

constexpr auto idText = "0C0E7E47-0000-4000-8000-0000000000AA";

TEST(ContextRecord, ReadsTheThreeRequiredKeysAloneAndWritesTheDefaultsBackWithoutUnsetOnes) {
    const auto context = Context::decode(parsed(R"({"id":"0c0e7e47-0000-4000-8000-0000000000aa",)"
                                                R"("group":"project","name":"Atlas"})"));
    ASSERT_TRUE(context) << context.error().toStdString();
    EXPECT_EQ(context->id, QUuid::fromString(QString::fromLatin1(idText)));
    EXPECT_EQ(context->group, Context::Group::project);
    EXPECT_EQ(context->name, "Atlas");
    EXPECT_TRUE(context->description.isEmpty());
    EXPECT_TRUE(context->rules.isEmpty());
    EXPECT_EQ(context->effects, Effects{});
    EXPECT_FALSE(context->defaultID);
    EXPECT_FALSE(context->isNew);
    EXPECT_FALSE(context->learnedLanguage);
    EXPECT_EQ(written(context->encoded()),
              R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"project","name":"Atlas",)"
              R"("description":"","rules":[],"effects":{},"isNew":false})");
}

TEST(ContextRecord, RoundTripsEveryFieldAndEveryRuleCase) {
    Context context{QUuid::fromString(QString::fromLatin1(idText)),
                    Context::Group::chat,
                    "Team",
                    "The team chat",
                    {Rule::app("org.telegram.desktop", true), Rule::website("slack.com"), Rule::folder("~/src"),
                     Rule::shownProject("atlas"), Rule::repository("github.com", "acme/atlas"),
                     Rule::chat("org.telegram.desktop", "Team"), Rule::name()},
                    Effects{.language = LanguageChoice::fixed(Language::german), .form = TextForm::line},
                    QStringLiteral("chat"),
                    true,
                    Language::armenian};
    const auto json = written(context.encoded());
    EXPECT_EQ(json, R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"chat","name":"Team",)"
                    R"("description":"The team chat","rules":[{"app":{"_0":"org.telegram.desktop","decides":true}},)"
                    R"({"website":{"_0":"slack.com"}},{"folder":{"_0":"~/src"}},{"shownProject":{"_0":"atlas"}},)"
                    R"({"repository":{"host":"github.com","path":"acme/atlas"}},)"
                    R"({"chat":{"app":"org.telegram.desktop","title":"Team"}},{"name":{}}],)"
                    R"("effects":{"language":{"fixed":{"_0":"de"}},"form":"line"},"defaultID":"chat","isNew":true,)"
                    R"("learnedLanguage":"hy"})");
    const auto back = Context::decode(QJsonDocument::fromJson(json).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, context);
    EXPECT_EQ(qHash(*back), qHash(context));
}

TEST(ContextRecord, ReadsLenientlyKeyByKey) {
    const struct {
        const char* name;
        const char* json;
        bool readable;
    } cases[] = {
        {"nulls count as absent",
         R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"writing","name":"n","description":null,)"
         R"("rules":null,"effects":null,"defaultID":null,"isNew":null,"learnedLanguage":null})",
         true},
        {"unknown keys are ignored", R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"chat","name":"n","x":1})",
         true},
        {"missing id", R"({"group":"writing","name":"n"})", false},
        {"malformed id", R"({"id":"not-a-uuid","group":"writing","name":"n"})", false},
        {"braced id", R"({"id":"{0C0E7E47-0000-4000-8000-0000000000AA}","group":"writing","name":"n"})", false},
        {"missing name", R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"writing"})", false},
        {"name of another type", R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"writing","name":3})", false},
        {"unknown group", R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"style","name":"n"})", false},
        {"group in another letter case",
         R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"Writing","name":"n"})", false},
        {"rules that are no array",
         R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"writing","name":"n","rules":{}})", false},
        {"effects that are no object",
         R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"writing","name":"n","effects":[]})", false},
        {"not an object", R"([1])", false},
    };
    for (const auto& c : cases) {
        const auto document = QJsonDocument::fromJson(c.json);
        const QJsonValue json = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        EXPECT_EQ(Context::decode(json).has_value(), c.readable) << c.name;
    }
}

TEST(ContextRecord, DropsOnlyTheRulesItCannotRead) {
    const auto context = Context::decode(
        parsed(R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"project","name":"n","rules":[)"
               R"({"app":{"_0":"a","decides":false}},{"website":{"_0":"w"},"folder":{"_0":"/f"}},{"name":{}},)"
               R"({"app":{"_0":"b"}},{"name":{},"colour":"red"},{"other":{}},{"website":"w"},{"chat":{"app":"c"}},)"
               R"({"repository":{"host":"h","path":"p","extra":1}}]})"));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->rules,
              (QList<Rule>{Rule::app("a", false), Rule::name(), Rule::name(), Rule::repository("h", "p")}));
}

TEST(ContextRecord, TellsWhyARuleWithTwoCasesFails) {
    const auto rule = Rule::decode(parsed(R"({"website":{"_0":"w"},"folder":{"_0":"/f"}})"));
    ASSERT_FALSE(rule);
    EXPECT_EQ(rule.error(), "Expected one rule");
    EXPECT_EQ(Rule::decode(parsed(R"({})")).error(), "Expected one rule");
}

TEST(ContextRecord, ReadsAnOlderStoredLanguageNameAsItsCode) {
    const auto context = Context::decode(parsed(
        R"({"id":"0C0E7E47-0000-4000-8000-0000000000AA","group":"chat","name":"n","learnedLanguage":"German"})"));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->learnedLanguage, Language::german);
}

TEST(ContextChoice, ReadsItsStoredText) {
    const auto id = QUuid::fromString(QString::fromLatin1(idText));
    const struct {
        std::optional<QString> stored;
        ContextChoice expected;
    } cases[] = {
        {std::nullopt, ContextChoice::automatic()},
        {QString(""), ContextChoice::automatic()},
        {QString("everywhere"), ContextChoice::nothing()},
        {QString("Everywhere"), ContextChoice::automatic()},
        {QString("0c0e7e47-0000-4000-8000-0000000000aa"), ContextChoice::context(id)},
        {QString(idText), ContextChoice::context(id)},
        {QString("0C0E7E47"), ContextChoice::automatic()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContextChoice::fromStored(c.stored), c.expected) << c.stored.value_or("<none>").toStdString();
    EXPECT_EQ(ContextChoice::context(id).stored(), idText);
    EXPECT_EQ(ContextChoice::automatic().stored(), "");
    EXPECT_EQ(ContextChoice::nothing().stored(), "everywhere");
}

TEST(ContextChoice, BothChoicesReadBackFromTheDefaultsFile) {
    test::TempFolder folder;
    const auto path = folder.filePath("Defaults.json");
    const auto id = QUuid::fromString(QString::fromLatin1(idText));
    {
        Defaults defaults(path);
        defaults.set(ContextChoices::writingKey, ContextChoice::context(id).stored());
        defaults.set(ContextChoices::projectKey, 7);
    }
    Defaults reopened(path);
    EXPECT_EQ(ContextChoices::load(reopened), (ContextChoices{ContextChoice::context(id), ContextChoice::automatic()}));
    reopened.set(ContextChoices::projectKey, QStringLiteral("everywhere"));
    EXPECT_EQ(ContextChoices::load(reopened).project, ContextChoice::nothing());
}

TEST(Applicability, SumsUpAppWebsiteAndTheFirstChatRuleAsStored) {
    Context context{.id = QUuid::createUuid(), .group = Context::Group::writing, .name = "n"};
    EXPECT_EQ(context.applicability(), Applicability{});
    context.defaultID = QStringLiteral("generic");
    EXPECT_TRUE(context.applicability().isFallback);
    context.defaultID = QStringLiteral("email");
    context.rules = {Rule::app("a", true),      Rule::app("a", false),  Rule::website("x.org"),
                     Rule::folder("/f"),        Rule::name(),           Rule::chat("c", "First"),
                     Rule::chat("c", "Second"), Rule::website("x.org"), Rule::repository("h", "p"),
                     Rule::shownProject("s")};
    EXPECT_EQ(context.applicability(),
              (Applicability{{"a"}, {"a"}, {"x.org", "x.org"}, Applicability::Chat{"c", "First"}, false}));
    context.rules = {Rule::folder("/f"), Rule::name()};
    EXPECT_EQ(context.applicability(), Applicability{});
}

}  // namespace
}  // namespace quillora
