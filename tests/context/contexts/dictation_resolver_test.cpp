#include "context/contexts/dictation_resolver.h"

#include "support/async_test.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::runTask;

Context make(Context::Group group, const QString& name, QList<Rule> rules, Effects effects = {}) {
    Context context;
    context.id = QUuid::createUuid();
    context.group = group;
    context.name = name;
    context.rules = std::move(rules);
    context.effects = std::move(effects);
    return context;
}

Effects speaking(LanguageChoice choice) {
    Effects effects;
    effects.language = std::move(choice);
    return effects;
}

Capabilities allowing(std::initializer_list<Grant> grants, bool accessibility = true) {
    Capabilities capabilities;
    capabilities.permissions.accessibility = accessibility;
    for (const Grant grant : grants) capabilities.grants.set(grant, true);
    return capabilities;
}

const QString chatApp = QStringLiteral("org.gnome.Fractal");

class DictationResolverTest : public ::testing::Test {
protected:
    Context generic = make(Context::Group::writing, QStringLiteral("Generic"), {});
    Context email = make(Context::Group::writing, QStringLiteral("Email"), {Rule::app(chatApp, true)},
                         speaking(LanguageChoice::fromConversation()));
    Context project = make(Context::Group::project, QStringLiteral("Quillora"), {Rule::folder("/work/quillora")});
    Context fixedProject = make(Context::Group::project, QStringLiteral("Pearl"), {Rule::name()},
                                speaking(LanguageChoice::fixed(Language::german)));
    Context chat = make(Context::Group::chat, QStringLiteral("Family"), {Rule::chat(chatApp, "Family")},
                        speaking(LanguageChoice::fromConversation()));

    DictationResolver resolver(ContextChoices choices = {},
                               Capabilities capabilities = allowing({Grant::detectFromWindow, Grant::readNearbyText,
                                                                     Grant::readConversations})) const {
        Context base = generic;
        base.defaultID = QStringLiteral("generic");
        ContextStore store({base, email, project, fixedProject, chat}, {});
        return DictationResolver(Everywhere{}, store, choices, capabilities);
    }
    QUuid genericID() const { return resolver().store.generic().id; }
};

Situation inFolder() { return Situation("org.gnome.TextEditor", "main.cpp", QUrl("file:///work/quillora/main.cpp")); }

TEST_F(DictationResolverTest, ChoicesOfDeletedOrWrongGroupContextsFallBackToTheRules) {
    const Situation situation(chatApp, "Inbox");
    EXPECT_EQ(resolver({ContextChoice::context(QUuid::createUuid()), {}}).select(situation).writing.contextID,
              email.id);
    EXPECT_EQ(resolver({ContextChoice::context(project.id), {}}).select(situation).writing.source,
              Pick::Source::rule(Evidence::app(chatApp)));
    EXPECT_EQ(resolver({ContextChoice::context(generic.id), {}}).select(situation).writing,
              Pick(generic.id, Pick::Source::chosen()));
}

TEST_F(DictationResolverTest, TheProjectChoiceNothingAutomaticOrAGoneContext) {
    EXPECT_EQ(resolver({{}, ContextChoice::nothing()}).select(inFolder()).project, std::nullopt);
    const ContextChoices gone{{}, ContextChoice::context(QUuid::createUuid())};
    EXPECT_EQ(resolver(gone).select(inFolder()).project->contextID, project.id);
    EXPECT_EQ(resolver(gone).select(std::nullopt).project, std::nullopt);
    EXPECT_EQ(resolver({{}, ContextChoice::context(fixedProject.id)}).select(inFolder()).project,
              Pick(fixedProject.id, Pick::Source::chosen()));
}

QCoro::Task<DictationResolution> resolveCounting(DictationResolver resolver, FocusedWindow window, int* reads) {
    auto reading = resolver.resolve([window, reads]() -> QCoro::Task<std::optional<FocusedWindow>> {
        ++*reads;
        co_return window;
    });
    co_return co_await reading;
}

TEST_F(DictationResolverTest, TheWindowIsReadOnlyWhenProjectDetectionIsAvailable) {
    const FocusedWindow window{chatApp, "Family", std::nullopt, std::nullopt};
    int reads = 0;
    std::optional<DictationResolution> resolution;
    ASSERT_TRUE(runTask(resolveCounting(resolver(), window, &reads), resolution).finished);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(resolution->situation(), Situation(window));
    EXPECT_EQ(resolution->selection.chat->contextID, chat.id);

    ASSERT_TRUE(
        runTask(resolveCounting(resolver({}, allowing({Grant::readNearbyText})), window, &reads), resolution).finished);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(resolution->window, std::nullopt);
    EXPECT_EQ(resolution->selection, Selection(Pick(genericID(), Pick::Source::fallback())));
    // Without reading, no project or chat either.
    EXPECT_EQ(resolver().resolve().contexts.size(), 1);
}

TEST_F(DictationResolverTest, TheLastContextThatSetsALanguageDecidesWhetherToLookForIt) {
    const Pick writing(email.id, Pick::Source::rule(Evidence::app(chatApp)));
    EXPECT_TRUE(resolver().findsLanguage(Selection(writing)));
    EXPECT_FALSE(resolver().findsLanguage(Selection(writing, Pick(fixedProject.id, Pick::Source::chosen()))));
    DictationResolver fixed = resolver();
    fixed.language = Language::english;
    EXPECT_FALSE(
        fixed.findsLanguage(Selection(writing, std::nullopt, Pick(chat.id, Pick::Source::rule(Evidence::chat())))));
    EXPECT_FALSE(resolver().findsLanguage(Selection(Pick(generic.id, Pick::Source::fallback()))));
}

struct Reads {
    int conversations = 0;
    int fields = 0;
};

QCoro::Task<std::optional<FoundLanguage>> findCounting(DictationResolver resolver, Situation situation,
                                                       Selection selection, std::optional<QStringList> messages,
                                                       std::optional<FieldText> field, Reads* reads) {
    auto finding = resolver.findLanguage(
        situation, selection,
        [messages, reads](ConversationReaders::Reader) -> QCoro::Task<std::optional<QStringList>> {
            ++reads->conversations;
            co_return messages;
        },
        [field, reads]() -> QCoro::Task<std::optional<FieldText>> {
            ++reads->fields;
            co_return field;
        });
    co_return co_await finding;
}

TEST_F(DictationResolverTest, FindsTheLanguageStepByStepReadingOnlyWhatIsNeeded) {
    Context remembering = chat;
    remembering.learnedLanguage = Language::german;
    Context base = generic;
    base.defaultID = QStringLiteral("generic");
    const auto withStore = [&](Capabilities capabilities) {
        return DictationResolver(Everywhere{}, ContextStore({base, email, remembering}, {}), ContextChoices{},
                                 capabilities);
    };
    const Situation web("org.mozilla.firefox", "Family", QUrl("https://app.slack.com/client/T1"));
    const Selection selection(Pick(email.id, Pick::Source::chosen()), std::nullopt,
                              Pick(remembering.id, Pick::Source::rule(Evidence::chat())));
    const QStringList unclear{QStringLiteral("ok")};
    const FieldText field(FieldWindow({3, 3}, 6, {500, 200, 150}), QStringLiteral("При"), QStringLiteral("x"),
                          QStringLiteral("вет"));
    const Capabilities all = allowing({Grant::detectFromWindow, Grant::readNearbyText, Grant::readConversations});

    Reads reads;
    std::optional<std::optional<FoundLanguage>> found;
    ASSERT_TRUE(
        runTask(findCounting(withStore(all), web, selection, QStringList{"Բարեւ ձեզ"}, field, &reads), found).finished);
    EXPECT_EQ(*found, FoundLanguage(Language::armenian, FoundLanguage::Source::conversation, true));

    // Messages without a language fall through to the chat's memory; the field is not read.
    ASSERT_TRUE(runTask(findCounting(withStore(all), web, selection, unclear, field, &reads), found).finished);
    EXPECT_EQ(*found, FoundLanguage(Language::german, FoundLanguage::Source::chatMemory, true));
    EXPECT_EQ(reads.conversations, 2);
    EXPECT_EQ(reads.fields, 0);

    // Without the conversation grant nobody is asked; without memory the nearby text decides.
    const Selection forgetful(Pick(email.id, Pick::Source::chosen()));
    ASSERT_TRUE(runTask(findCounting(withStore(allowing({Grant::detectFromWindow, Grant::readNearbyText})), web,
                                     forgetful, unclear, field, &reads),
                        found)
                    .finished);
    EXPECT_EQ(*found, FoundLanguage(Language::russian, FoundLanguage::Source::nearbyText, true));
    EXPECT_EQ(reads.conversations, 2);
    EXPECT_EQ(reads.fields, 1);
}

TEST_F(DictationResolverTest, RetryAppliesTheGivenContextsAndTheFirstChatsMemory) {
    Context remembering = chat;
    remembering.learnedLanguage = Language::german;
    Context silent = make(Context::Group::chat, QStringLiteral("Work"), {});
    Context base = generic;
    base.defaultID = QStringLiteral("generic");
    Everywhere everywhere;
    everywhere.languages = {Language::english, Language::german};
    const DictationResolver r(everywhere, ContextStore({base, email, remembering, silent}, {}), ContextChoices{},
                              allowing({}));
    const Resolved retried = r.retry({email.id, QUuid::createUuid(), remembering.id}, std::nullopt);
    ASSERT_EQ(retried.contexts.size(), 2);
    EXPECT_FALSE(retried.contexts[0].chosen);
    EXPECT_FALSE(retried.contexts[1].chosen);
    EXPECT_EQ(retried.provenance.value(SettingKey::language).kind(), SettingSource::Kind::found);

    const Resolved second = r.retry({silent.id, remembering.id}, std::nullopt);
    EXPECT_NE(second.provenance.value(SettingKey::language).kind(), SettingSource::Kind::found);
}

TEST_F(DictationResolverTest, WithoutContextsIgnoresTheCallersLanguage) {
    DictationResolver r = resolver();
    r.language = Language::german;
    EXPECT_TRUE(r.withoutContexts().contexts.isEmpty());
    EXPECT_EQ(r.withoutContexts(), Composer::compose(r.everywhere, {}, std::nullopt, std::nullopt, r.capabilities));
    EXPECT_NE(r.resolve().provenance.value(SettingKey::language),
              r.withoutContexts().provenance.value(SettingKey::language));
}

}  // namespace
}  // namespace quillora
