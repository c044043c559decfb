/*
 * Checks the text sent to the model for cleanup and how its reply is read. Stored instructions, or
 * the default ones, go into system() together with the sections, and examples() supplies sample
 * exchanges in the same wrapping as a real transcript. Long texts are compared with golden files
 * and byte counts, so a change in wording shows up here. The reply is expected to carry one JSON
 * object with the cleaned text, and anything else becomes unreadableReply.
 */
#include "kit/cleanup/cleanup_prompt.h"

#include "foundation/defaults.h"
#include "support/test_files.h"

#include <QFile>

#include <gtest/gtest.h>

namespace quillora {
namespace {

// EXPECT is used because ASSERT needs a function that returns void. If the file can't be opened,
// the result is empty and the caller's comparison fails as well.
QString golden(const char* name) {
    QFile file(QStringLiteral(QUILLORA_TEST_DATA "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

// Blank instructions count as none, and the old default text stored word for word is replaced by
// the current default. Other text is kept with its outer spaces trimmed.
TEST(CleanupPrompt, InstructionsFallBackToTheDefault) {
    EXPECT_EQ(CleanupPrompt::defaultInstructions().toUtf8().size(), 273);
    EXPECT_EQ(CleanupPrompt::legacyDefaultInstructions(), golden("cleanup-legacy-instructions.txt"));
    EXPECT_EQ(CleanupPrompt::legacyDefaultInstructions().toUtf8().size(), 837);
    const QList<std::pair<QVariant, QString>> cases{
        {QVariant(), CleanupPrompt::defaultInstructions()},
        {QString("   \n "), CleanupPrompt::defaultInstructions()},
        {CleanupPrompt::legacyDefaultInstructions(), CleanupPrompt::defaultInstructions()},
        {QString("  Keep my swearing.  "), QStringLiteral("Keep my swearing.")},
    };
    for (const auto& [stored, expected] : cases) {
        auto defaults = Defaults::inMemory();
        if (stored.isValid()) defaults->set(CleanupPrompt::instructionsKey, stored);
        EXPECT_EQ(CleanupPrompt::instructions(*defaults), expected);
    }
}

TEST(CleanupPrompt, SystemPromptsMatchTheirGoldenFiles) {
    const QString plain = CleanupPrompt::system(CleanupPrompt::defaultInstructions(), {});
    EXPECT_EQ(plain, golden("cleanup-system-default.txt"));
    // The total is 640 bytes; the middle term is the size of the default instructions checked in
    // the test above.
    EXPECT_EQ(plain.toUtf8().size(), 297 + 273 + 70);
    const QList<CleanupSection> sections{{QStringLiteral("Email"), QStringLiteral("Sign off with Best."), {}},
                                         {QStringLiteral("Empty"), QString(), {}}};
    const QString withSections =
        CleanupPrompt::system(QStringLiteral("\n") + CleanupPrompt::defaultInstructions(), sections);
    EXPECT_EQ(withSections, golden("cleanup-system-sections.txt"));
}

// Instructions that already open as a complete prompt come first, trimmed, with nothing put before
// them. The sections and the reply format still follow.
TEST(CleanupPrompt, AnOlderCompletePromptGetsNoPreambleButItsSections) {
    const QList<CleanupSection> sections{{QStringLiteral("Chat"), QStringLiteral("Be brief."), {}}};
    EXPECT_EQ(CleanupPrompt::system(QStringLiteral(" You are a text-cleanup function. Go. "), sections),
              QStringLiteral("You are a text-cleanup function. Go.\n\nContext \"Chat\":\nBe brief.\n\nReply with JSON "
                             "only: {\"cleaned\": <the transcript after the edits>}."));
}

TEST(CleanupPrompt, BuiltInExamplesComeFirstThenEachSections) {
    QString written;
    for (const auto& example : CleanupPrompt::builtInExamples())
        written += example.input + QStringLiteral("\n---\n") + example.reply + QStringLiteral("\n===\n");
    EXPECT_EQ(written, golden("cleanup-examples.txt"));
    const Exchange own = CleanupPrompt::example(QStringLiteral("Hi"), QStringLiteral("Hi / there"));
    EXPECT_EQ(own.input, QStringLiteral("Transcript to clean:\n<transcript>\nHi\n</transcript>"));
    EXPECT_EQ(own.reply, QStringLiteral("{\"cleaned\":\"Hi / there\"}"));
    const auto all = CleanupPrompt::examples({{QStringLiteral("A"), {}, {own}}});
    // One section with one example makes ten, so nine come before it.
    ASSERT_EQ(all.size(), 10);
    EXPECT_EQ(all.back(), own);
}

// Text around the object is skipped, but spaces inside the cleaned string are kept. A wrong type,
// an extra key or a closing brace before the opening one is refused.
TEST(CleanupPrompt, ReadsTheCleanedTextFromTheReply) {
    EXPECT_EQ(
        CleanupPrompt::cleaned(QStringLiteral("Sure! {\"cleaned\": \"I will send it tonight.\"} Hope that helps.")),
        QStringLiteral("I will send it tonight."));
    EXPECT_EQ(CleanupPrompt::cleaned(QStringLiteral("{\"cleaned\":\"  a\\nb \"}")), QStringLiteral("  a\nb "));
    for (const char* reply :
         {R"({"text": "x"})", R"({"cleaned": 5})", "cleaned: x", "} {", R"({"cleaned":"x","n":1})", R"(["cleaned"])"})
        EXPECT_EQ(CleanupPrompt::cleaned(QString::fromUtf8(reply)), std::unexpected(CleanupError::unreadableReply()))
            << reply;
}

// The values fit 64 plus two fifths of the bytes, rounded down: 7 bytes add 2 and give 66. Five
// Armenian letters are ten bytes and add 4, giving 68.
TEST(CleanupPrompt, BudgetsGrowWithTheUtf8Bytes) {
    EXPECT_EQ(CleanupPrompt::maxTokens(QString(100, u'a')), 104);
    EXPECT_EQ(CleanupPrompt::maxTokens(QString()), 64);
    EXPECT_EQ(CleanupPrompt::maxTokens(QStringLiteral("abcdefg")), 66);
    EXPECT_EQ(CleanupPrompt::maxTokens(QStringLiteral("ԱԲԳԴԵ")), 68);  // ten bytes
}

}  // namespace
}  // namespace quillora
