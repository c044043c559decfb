#include "app/intents/intent_queries.h"
#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/privacy_model.h"
#include "intents_fixture.h"
#include "support/async_test.h"

namespace quillora {
namespace {

using IntentChoices = test::IntentsFixture;

QString cleaned(AppController& app, const QString& text, std::optional<QUuid> context = std::nullopt) {
    std::optional<QString> result;
    EXPECT_TRUE(test::runTask(app.intents().cleanUp(text, context), result).finished);
    return result.value_or(QStringLiteral("<no answer>"));
}

TEST_F(IntentChoices, ChoosableContextsAreWritingStylesInStoredOrderThenProjectsNeverChats) {
    auto& app = make();
    QStringList expected;
    for (const Context& context : app.contexts().store().contexts)
        if (context.group == Context::Group::writing) expected << context.name;
    ASSERT_FALSE(expected.isEmpty());
    addContext(Context::Group::project, QStringLiteral("Zebra"));
    addContext(Context::Group::chat, QStringLiteral("Team chat"));
    addContext(Context::Group::writing, QStringLiteral("Late style"));
    addContext(Context::Group::project, QStringLiteral("Aardvark"));
    expected << QStringLiteral("Late style") << QStringLiteral("Zebra") << QStringLiteral("Aardvark");

    QStringList names;
    for (const Context& context : app.intents().choosableContexts()) names << context.name;
    EXPECT_EQ(names, expected);
}

TEST_F(IntentChoices, YourLanguagesFollowTheUsersOrderAndLeadTheSuggestions) {
    auto& app = make();
    app.languageSettings().setLanguages({Language::german, Language::english});
    EXPECT_EQ(app.intents().yourLanguages(), (QList<Language>{Language::german, Language::english}));
    const QList<LanguageEntity> suggested = LanguageQuery::suggested(app.intents());
    ASSERT_GE(suggested.size(), 2);
    EXPECT_EQ(suggested[0].id, QStringLiteral("de"));
    EXPECT_EQ(suggested[1].id, QStringLiteral("en"));
    QStringList ids;
    for (const LanguageEntity& entity : suggested) ids << entity.id;
    EXPECT_EQ(ids.count(QStringLiteral("de")) + ids.count(QStringLiteral("en")), 2) << ids.join(u' ').toStdString();
}

TEST_F(IntentChoices, CleanUpUsesTheContextsSettingsOrTheGlobalOnesAndAtWorstChangesNothing) {
    auto& app = make();
    const QString spoken = QStringLiteral("Uh, we should, um, leave now.");
    Effects noCleanup;
    noCleanup.cleanup = CleanupStrategy::off;
    const Context plain = addContext(Context::Group::project, QStringLiteral("Plain"), noCleanup);

    app.everywhere().setCleanup(CleanupStrategy::simple);
    const QString simple = cleaned(app, spoken);
    EXPECT_NE(simple, spoken);
    EXPECT_FALSE(simple.contains(QStringLiteral("um"))) << simple.toStdString();
    EXPECT_TRUE(simple.contains(QStringLiteral("leave now"))) << simple.toStdString();
    // A context of its own, one that names no stored context, and an empty text.
    EXPECT_EQ(cleaned(app, spoken, plain.id), spoken);
    EXPECT_EQ(cleaned(app, spoken, QUuid::createUuid()), simple);
    EXPECT_EQ(cleaned(app, QString()), QString());

    app.everywhere().setCleanup(CleanupStrategy::off);
    EXPECT_EQ(cleaned(app, spoken), spoken);
    EXPECT_EQ(service->pins, 0) << "no step needs the language model";

    // The language model is allowed but not loaded: the pipeline keeps the text, and the pin
    // taken for the call is let go.
    app.privacy().setGrant(Grant::languageModel, true);
    app.setupCommands().refreshPermissions();
    app.everywhere().setCleanup(CleanupStrategy::localModel);
    EXPECT_EQ(cleaned(app, spoken), spoken);
    EXPECT_EQ(cleaned(app, QStringLiteral("Äh, wir sollten jetzt gehen.")),
              QStringLiteral("Äh, wir sollten jetzt gehen."));
    EXPECT_EQ(service->pins, 2);
}

}  // namespace
}  // namespace quillora
