#include "context/contexts/writing_library.h"

#include "context/contexts/context_store.h"
#include "kit/cleanup/composer.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(WritingLibrary, HoldsTwelveWritingStylesWithFixedIdsGenericFirst) {
    const auto& builtIns = WritingLibrary::defaults();
    ASSERT_EQ(builtIns.size(), 12);
    const QStringList keys{"generic",        "email",    "chat",   "note", "agent_prompt", "code_review",
                           "commit_message", "document", "search", "task", "social_post",  "terminal"};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(builtIns[i].id.toString(QUuid::WithoutBraces).toUpper(),
                  QStringLiteral("0C0E7E47-0000-4000-8000-%1").arg(i + 1, 12, 10, QLatin1Char('0')));
        EXPECT_EQ(builtIns[i].group, Context::Group::writing);
        EXPECT_EQ(builtIns[i].defaultID, keys[i]);
        EXPECT_FALSE(builtIns[i].isNew);
        EXPECT_FALSE(builtIns[i].learnedLanguage);
        for (const auto& rule : builtIns[i].rules)
            EXPECT_TRUE(rule.kind == Rule::Kind::app || rule.kind == Rule::Kind::website) << keys[i].toStdString();
    }
    EXPECT_EQ(builtIns[0].name, "Anywhere else");
    EXPECT_TRUE(builtIns[0].rules.isEmpty());
    EXPECT_EQ(builtIns[11].rules.size(), 4);
    for (const auto& rule : builtIns[11].rules) EXPECT_FALSE(rule.decides);
    EXPECT_EQ(WritingLibrary::agentInstructions().size(), 200);
    EXPECT_EQ(WritingLibrary::legacyAgentInstructions().size(), 307);
    EXPECT_EQ(WritingLibrary::codeReviewHosts(), (QStringList{"github.com", "gitlab.com", "bitbucket.org"}));
}

TEST(WritingLibrary, FindsTheShippedCopyByKey) {
    const auto chat = WritingLibrary::original("chat");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->name, "Chat message");
    EXPECT_EQ(chat->effects, Effects{.language = LanguageChoice::fromConversation()});
    EXPECT_FALSE(WritingLibrary::original("poem"));
}

TEST(WritingLibrary, GivesExamplesOnlyToAnUnchangedAgentPrompt) {
    auto agent = *WritingLibrary::original("agent_prompt");
    ASSERT_EQ(WritingLibrary::examples(agent).size(), 2);
    agent.effects.instructions = WritingLibrary::legacyAgentInstructions();
    EXPECT_EQ(WritingLibrary::examples(agent).size(), 2);
    agent.effects.instructions = WritingLibrary::agentInstructions() + ".";
    EXPECT_TRUE(WritingLibrary::examples(agent).isEmpty());
    agent.effects.instructions.reset();
    EXPECT_TRUE(WritingLibrary::examples(agent).isEmpty());
    EXPECT_TRUE(WritingLibrary::examples(*WritingLibrary::original("email")).isEmpty());
    // Another built-in that took the agent's instructions is still no agent prompt.
    auto email = *WritingLibrary::original("email");
    email.effects.instructions = WritingLibrary::agentInstructions();
    EXPECT_TRUE(WritingLibrary::examples(email).isEmpty());
}

TEST(WritingLibrary, TakesTheLayoutKindFromTheBuiltInKeyAlone) {
    auto email = *WritingLibrary::original("email");
    EXPECT_EQ(WritingLibrary::layoutKind(email), LayoutKind::email);
    EXPECT_EQ(WritingLibrary::layoutKind(*WritingLibrary::original("note")), LayoutKind::note);
    EXPECT_FALSE(WritingLibrary::layoutKind(*WritingLibrary::original("document")));
    email.defaultID.reset();
    EXPECT_FALSE(WritingLibrary::layoutKind(email));
}

TEST(WritingLibrary, RevisionsFillOnlyUnsetEffects) {
    const struct {
        const char* key;
        Effects before;
        Effects after;
    } cases[] = {
        {"commit_message", {}, Effects{.form = TextForm::commit}},
        {"commit_message", Effects{.form = TextForm::line}, Effects{.form = TextForm::line}},
        {"chat", Effects{.language = LanguageChoice::automatic()}, Effects{.language = LanguageChoice::automatic()}},
        {"chat", {}, Effects{.language = LanguageChoice::fromConversation()}},
        {"agent_prompt", Effects{.instructions = QString("Mine")}, Effects{.instructions = QString("Mine")}},
        {"terminal", Effects{.cleanup = CleanupStrategy::off},
         Effects{.cleanup = CleanupStrategy::off, .form = TextForm::line}},
    };
    for (const auto& c : cases) {
        auto effects = c.before;
        for (const auto& revision : WritingLibrary::revisions())
            if (revision.key == c.key) revision.apply(effects);
        EXPECT_EQ(effects, c.after) << c.key;
    }
    ASSERT_EQ(WritingLibrary::revisions().size(), 6);
    EXPECT_EQ(WritingLibrary::revisions()[0].version, 2);
}

TEST(AppliedContext, NamesProjectsAndChatsAsTermsAndChatsFollowTheConversation) {
    auto project = Context{QUuid::createUuid(),
                           Context::Group::project,
                           "Atlas",
                           {},
                           {},
                           Effects{.vocabulary = QList<Term>{Term("Atlas"), Term("Quill")}},
                           std::nullopt,
                           false,
                           std::nullopt};
    const auto applied = project.applied(true);
    EXPECT_EQ(applied.name, "Atlas");
    EXPECT_TRUE(applied.chosen);
    EXPECT_EQ(applied.effects.vocabulary, (QList<Term>{Term("Atlas"), Term("Atlas"), Term("Quill")}));
    EXPECT_FALSE(applied.effects.language);

    auto chat =
        Context{QUuid::createUuid(), Context::Group::chat, "Team", {}, {}, {}, std::nullopt, false, std::nullopt};
    EXPECT_EQ(chat.applied(false).effects,
              (Effects{.language = LanguageChoice::fromConversation(), .vocabulary = QList<Term>{Term("Team")}}));
    chat.effects.language = LanguageChoice::automatic();
    EXPECT_EQ(chat.applied(false).effects.language, LanguageChoice::automatic());

    const auto email = *WritingLibrary::original("email");
    const auto appliedEmail = email.applied(false);
    EXPECT_EQ(appliedEmail.effects, email.effects);
    EXPECT_EQ(appliedEmail.layoutKind, LayoutKind::email);
    EXPECT_EQ(WritingLibrary::original("agent_prompt")->applied(false).examples.size(), 2);
}

}  // namespace
}  // namespace quillora
