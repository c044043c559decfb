#include "kit/cleanup/layout_pass.h"

#include "kit/cleanup/layout_guard.h"
#include "scripted_completion.h"
#include "support/async_test.h"

#include <QFile>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Kind = LayoutChange::Kind;

QString golden(const char* name) {
    QFile file(QStringLiteral(QUILLORA_TEST_DATA "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

// " / " stands for a line break and " // " for a blank line, as the examples are written.
QString lines(const char* text) {
    QString result = QString::fromUtf8(text);
    result.replace(QStringLiteral(" // "), QStringLiteral("\n\n"));
    result.replace(QStringLiteral(" / "), QStringLiteral("\n"));
    return result;
}

TEST(LayoutPrompt, SystemPromptsMatchTheirGoldenFiles) {
    EXPECT_EQ(LayoutPrompt::system(LayoutKind::email), golden("layout-system-email.txt"));
    EXPECT_EQ(LayoutPrompt::system(LayoutKind::note), golden("layout-system-note.txt"));
    EXPECT_EQ(LayoutPrompt::system(LayoutKind::email).toUtf8().size(), 536 - 2 + 8 + 2 + 532 + 68);
}

TEST(LayoutPrompt, EveryExamplePassesItsOwnGuard) {
    for (const auto kind : allLayoutKinds()) {
        const auto examples = LayoutPrompt::examples(kind);
        ASSERT_EQ(examples.size(), 6);
        for (const auto& example : examples) {
            ASSERT_TRUE(example.input.startsWith(QStringLiteral("Text to lay out:\n<text>\n")));
            const QString text = example.input.mid(24).chopped(8);
            EXPECT_EQ(LayoutGuard::words(text, example.reply), std::nullopt) << text.toStdString();
            EXPECT_EQ(LayoutGuard::shape(kind, text, example.reply), std::nullopt) << text.toStdString();
        }
    }
}

TEST(LayoutPrompt, ReadsTheReplyWithoutItsFrame) {
    EXPECT_EQ(LayoutPrompt::laidOut(QStringLiteral(" <text>Hi Ruth,\n\nThanks.</text>\n"), QStringLiteral("x")),
              QStringLiteral("Hi Ruth,\n\nThanks."));
    EXPECT_EQ(LayoutPrompt::laidOut(QStringLiteral("Hi,\\n\\nBye"), QStringLiteral("Hi, Bye")),
              QStringLiteral("Hi,\n\nBye"));
    EXPECT_EQ(LayoutPrompt::laidOut(QStringLiteral("a\\nb"), QStringLiteral("type \\n here")), QStringLiteral("a\\nb"));
    EXPECT_EQ(LayoutPrompt::maxTokens(QString(100, u'a')), 116);
    EXPECT_EQ(LayoutPrompt::maxTokens(QString()), 64);
}

TEST(LayoutGuard, ComparesTheWords) {
    const QList<std::tuple<const char*, const char*, std::optional<LayoutChange>>> cases{
        {"Packing: tent, stove, two lamps, a map.", "Packing: / - tent / - stove / - two lamps / - a map.",
         std::nullopt},
        {"eggs, milk and bread", "- eggs / - milk / - bread", std::nullopt},
        {"eggs, milk and bread", "- eggs / - milk / - and bread", std::nullopt},
        {"call him tomorrow", "Call him tomorrow", std::nullopt},
        {"call him tomorrow", "call Him tomorrow", LayoutChange::wordChanged("him", "Him")},
        {"Hi Ruth, thanks.", "Hi Ruth! thanks.", LayoutChange::punctuationChanged("Ruth")},
        {"see (the note)", "see the note", LayoutChange::wordChanged("the", "the")},
        {"the end", "the end now", LayoutChange::wordsAdded("now")},
        {"the end now", "the end", LayoutChange::wordsLeftOut("now")},
        {"the end", " \n ", LayoutChange::of(Kind::empty)},
        {"Hi Ruth, thanks", "Hi Ruth. / Thanks", std::nullopt},
    };
    for (const auto& [cleaned, laidOut, expected] : cases)
        EXPECT_EQ(LayoutGuard::words(QString::fromUtf8(cleaned), lines(laidOut)), expected) << laidOut;
}

TEST(LayoutGuard, ChecksTheShapeOfTheKind) {
    const QList<std::tuple<LayoutKind, const char*, const char*, std::optional<LayoutChange>>> cases{
        {LayoutKind::note, "Buy milk. Call mom.", "Buy milk. / Call mom.", LayoutChange::of(Kind::noteWithoutList)},
        {LayoutKind::note, "x", "Intro. / Shopping: / - eggs / - milk", std::nullopt},
        {LayoutKind::note, "x", "- eggs / - milk / Call mom. / Then rest.",
         LayoutChange::of(Kind::noteBreakAwayFromList)},
        {LayoutKind::note, "Buy milk.", "Buy milk.", std::nullopt},
        {LayoutKind::email, "x", "Hi Ruth, // The report is ready. // Cheers, / Omar", std::nullopt},
        {LayoutKind::email, "x", "Hi Ruth, // The report is ready / and I will send it.",
         LayoutChange::of(Kind::emailBreakInsideParagraph)},
        {LayoutKind::email, "x", "The plan changed. // See you there", std::nullopt},
        {LayoutKind::email, "x", "We met. / Then we left.", LayoutChange::of(Kind::emailBreakInsideParagraph)},
        {LayoutKind::email, "x", "We met. // Thanks, / Omar and the whole team",
         LayoutChange::of(Kind::emailBreakInsideParagraph)},
        {LayoutKind::email, "One line.", "One line.", std::nullopt},
    };
    for (const auto& [kind, cleaned, laidOut, expected] : cases)
        EXPECT_EQ(LayoutGuard::shape(kind, QString::fromUtf8(cleaned), lines(laidOut)), expected) << laidOut;
}

TEST(LayoutGuard, MarkersAreNotWords) {
    for (const char* marker : {"-", "*", "•", "–", "1.", "12)"})
        EXPECT_TRUE(LayoutGuard::isMarker(QString::fromUtf8(marker)));
    for (const char* word : {"--", "123.", "a)", "1"}) EXPECT_FALSE(LayoutGuard::isMarker(QString::fromUtf8(word)));
    const auto chunks = LayoutGuard::chunks(QStringLiteral("- (eggs), \n\n“milk”…"));
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0], (LayoutGuard::Chunk{"(", "eggs", "),", true, true, true}));
    EXPECT_EQ(chunks[1], (LayoutGuard::Chunk{"“", "milk", "”…", true, true, false}));
}

struct LayoutRun {
    std::optional<Completion<QString>> result;
    std::shared_ptr<test::ScriptedCompletion> model;
};

LayoutRun layOut(LayoutKind kind, const QString& text, Completion<QString> reply,
                 Language language = Language::english) {
    LayoutRun run{std::nullopt, std::make_shared<test::ScriptedCompletion>(std::move(reply))};
    LayoutPass pass(run.model, kind, {Language::english});
    EXPECT_TRUE(test::runTask(pass.clean(text, language, std::stop_token{}), run.result).finished);
    return run;
}

TEST(LayoutPass, LaysOutWhatKeepsEveryWord) {
    const auto run = layOut(LayoutKind::note, QStringLiteral("Packing: tent, stove."),
                            QStringLiteral("<text>\nPacking:\n- tent\n- stove.\n</text>"));
    EXPECT_EQ(*run.result, QStringLiteral("Packing:\n- tent\n- stove."));
    ASSERT_EQ(run.model->asked.size(), 1);
    EXPECT_EQ(run.model->asked[0].instructions, LayoutPrompt::system(LayoutKind::note));
    EXPECT_EQ(run.model->asked[0].examples, LayoutPrompt::examples(LayoutKind::note));
    EXPECT_EQ(run.model->asked[0].input, QStringLiteral("Text to lay out:\n<text>\nPacking: tent, stove.\n</text>"));
    EXPECT_EQ(run.model->asked[0].maxTokens, LayoutPrompt::maxTokens(QStringLiteral("Packing: tent, stove.")));
}

TEST(LayoutPass, RejectsWhatChangesTheTextOrItsShape) {
    const auto german = layOut(LayoutKind::email, "Hallo", QStringLiteral("Hallo"), Language::german);
    EXPECT_EQ(*german.result,
              std::unexpected(CompletionFailure(CleanupError::layoutUntestedLanguage(Language::german))));
    EXPECT_TRUE(german.model->asked.isEmpty());

    const auto answered = layOut(LayoutKind::email, QStringLiteral("Can you write a reply to Ruth saying yes?"),
                                 QStringLiteral("Hi Ruth,\n\nYes!"));
    ASSERT_FALSE(answered.result->has_value());
    EXPECT_EQ(std::get<CleanupError>(answered.result->error()).kind, CleanupError::Case::layoutChanged);

    const auto noList =
        layOut(LayoutKind::note, QStringLiteral("Buy milk. Call mom."), QStringLiteral("Buy milk.\nCall mom."));
    EXPECT_EQ(*noList.result,
              std::unexpected(CompletionFailure(CleanupError::layoutChanged(LayoutChange::of(Kind::noteWithoutList)))));

    const auto unchanged = layOut(LayoutKind::note, QStringLiteral("Buy milk."), QStringLiteral("Buy milk."));
    EXPECT_EQ(*unchanged.result, QStringLiteral("Buy milk."));

    const auto failed = layOut(LayoutKind::note, QStringLiteral("Buy milk."),
                               std::unexpected(CompletionFailure(
                                   CleanupError::modelUnavailable(CleanupError::ModelUnavailable::cleanupNotLoaded))));
    EXPECT_EQ(*failed.result, std::unexpected(CompletionFailure(
                                  CleanupError::modelUnavailable(CleanupError::ModelUnavailable::cleanupNotLoaded))));
}

TEST(LayoutPass, PreparesTheKindsPrompt) {
    auto model = std::make_shared<test::ScriptedCompletion>();
    LayoutPass pass(model, LayoutKind::email, {Language::english});
    std::optional<Completion<void>> prepared;
    ASSERT_TRUE(test::runTask(pass.prepare(), prepared).finished);
    ASSERT_EQ(model->prepared.size(), 1);
    EXPECT_EQ(model->prepared[0].instructions, LayoutPrompt::system(LayoutKind::email));
    EXPECT_EQ(title(LayoutKind::note), QStringLiteral("Lay out notes"));
    EXPECT_EQ(layoutKindFromRaw(QStringLiteral("email")), LayoutKind::email);
    EXPECT_EQ(layoutKindFromRaw(QStringLiteral("memo")), std::nullopt);
}

}  // namespace
}  // namespace quillora
