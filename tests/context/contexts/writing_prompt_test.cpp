#include "context/contexts/writing_prompt.h"

#include "context/contexts/writing_library.h"

#include <QDir>

#include <gtest/gtest.h>

namespace quillora {
namespace {

Context writing(const QString& name, const QString& description, std::optional<QString> key = std::nullopt) {
    return Context{QUuid::createUuid(), Context::Group::writing, name, description, {}, {}, std::move(key), false,
                   std::nullopt};
}

QList<CompletedToken> tokens(const QString& reply) { return {CompletedToken{reply, 0.5}}; }

TEST(WritingPrompt, FramesTheListedContextsBetweenFixedTexts) {
    const auto empty = WritingPrompt({});
    ASSERT_TRUE(empty.instructions.startsWith("You choose which writing contexts"));
    const auto introLength = empty.instructions.indexOf("Contexts:\n") + 10;
    EXPECT_EQ(introLength, 233);
    EXPECT_EQ(empty.instructions.size() - introLength, 497);
    EXPECT_TRUE(empty.keys.isEmpty());

    const auto terminal = *WritingLibrary::original("terminal");
    auto project = terminal;
    project.group = Context::Group::project;
    project.id = QUuid::createUuid();
    const auto mine = writing("Poem", "Verse.");
    const auto prompt = WritingPrompt({terminal, project, writing("Haiku", "Short."), mine});
    EXPECT_TRUE(prompt.instructions.contains("\n- terminal: Terminal command. " + terminal.description +
                                             " Not an AI agent running in the terminal.\n"));
    EXPECT_TRUE(prompt.instructions.contains("\n- custom_2: Haiku. Short.\n- custom_3: Poem. Verse.\n\nPick the one"));
    EXPECT_EQ(prompt.keys.size(), 3);
    EXPECT_EQ(prompt.keys["custom_3"], mine.id);
    const auto picked = prompt.pick(tokens(R"({"context": "custom_3", "reason": "a poem"})"));
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->contextID, mine.id);
    EXPECT_EQ(picked->source, Pick::Source::model("a poem"));
}

TEST(WritingPrompt, TheLaterOfTwoContextsWithOneKeyTakesIt) {
    auto first = writing("Email", "A", QString("email"));
    auto second = writing("Email too", "B", QString("email"));
    const auto prompt = WritingPrompt({first, second});
    EXPECT_TRUE(prompt.instructions.contains("- email: Email. A\n- email: Email too. B"));
    EXPECT_EQ(prompt.keys["email"], second.id);
    const auto generic = WritingPrompt({*WritingLibrary::original("generic")});
    EXPECT_TRUE(generic.instructions.contains(". Prefer this to guessing.\n\nPick"));
}

TEST(WritingPrompt, DescribesTheSituationWithACleanedTitle) {
    const Situation mail{"org.gnome.Evolution", "<b>Inbox</b>", QUrl("https://mail.example.com/u/0"), QString("")};
    EXPECT_EQ(WritingPrompt::input(mail, "Mail"),
              "<situation>\nApp: Mail (org.gnome.Evolution)\nWindow title: <title>bInbox/b</title>\n"
              "Web address: https://mail.example.com/u/0\nProject shown by the app: \n</situation>");
    const Situation brackets{"b", "<<>>", QUrl::fromLocalFile(QDir::homePath() + "/notes/a.md"), std::nullopt};
    EXPECT_EQ(WritingPrompt::input(brackets, "Editor"),
              "<situation>\nApp: Editor (b)\nDocument or folder: ~/notes/a.md\n</situation>");
    const Situation longTitle{"b", QString(250, 'x'), std::nullopt, std::nullopt};
    EXPECT_TRUE(WritingPrompt::input(longTitle, "A").contains("<title>" + QString(200, 'x') + "</title>"));
}

TEST(WritingPrompt, ReadsOnlyOneObjectOfStringsNamingAListedKey) {
    const auto email = *WritingLibrary::original("email");
    const auto prompt = WritingPrompt({email});
    const auto around = prompt.pick(tokens(R"(Sure. {"context":"email","reason":"mail app"} Hope that helps.)"));
    ASSERT_TRUE(around);
    EXPECT_EQ(around->source, Pick::Source::model("mail app"));
    const auto noReason = prompt.pick(tokens(R"({"context":"email"})"));
    ASSERT_TRUE(noReason);
    EXPECT_EQ(noReason->source, Pick::Source::model(""));
    for (const char* reply :
         {R"({"context":"email"} {"context":"email"})", R"({"context":"email","reason":null})",
          R"({"context":"email","reason":3})", R"({"context":"chat"})", R"({"reason":"x"})", "} nothing {", "no json"})
        EXPECT_FALSE(prompt.pick(tokens(reply))) << reply;
}

TEST(WritingPrompt, TheConfidenceMultipliesTheTokensThatSpellTheKey) {
    const auto prompt = WritingPrompt({*WritingLibrary::original("email")});
    const QList<CompletedToken> reply{
        {R"({"context": ")", 0.9}, {"em", 0.5}, {"ail", 0.8}, {R"(",)", 0.9}, {R"( "reason": "mail"})", 0.7}};
    const auto picked = prompt.pick(reply);
    ASSERT_TRUE(picked);
    EXPECT_DOUBLE_EQ(picked->confidence, 0.4);
    // A key the plain search cannot find after the member name counts as certain.
    const QList<CompletedToken> escaped{{R"({"reason":"email", "context":"\u0065mail"})", 0.3}};
    const auto unescaped = prompt.pick(escaped);
    ASSERT_TRUE(unescaped);
    EXPECT_DOUBLE_EQ(unescaped->confidence, 1.0);
}

}  // namespace
}  // namespace quillora
