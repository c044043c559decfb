#include "kit/cleanup/transcript_cleaner.h"

#include "kit/cleanup/cleanup_strategy.h"
#include "scripted_cleaner.h"
#include "scripted_completion.h"
#include "support/async_test.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

CleanupOutcome race(const std::shared_ptr<TranscriptCleaner>& cleaner, const QString& text,
                    std::chrono::duration<double> deadline) {
    std::optional<CleanupOutcome> outcome;
    EXPECT_TRUE(test::runTask(cleaner->clean(text, Language::english, deadline), outcome).finished);
    return outcome.value_or(CleanupOutcome{});
}

TEST(CleanupDeadline, IsFourSecondsAndTenMillisecondsAWord) {
    EXPECT_EQ(cleanupDeadline(QString()), 4000ms);
    EXPECT_EQ(cleanupDeadline(QStringLiteral("one\ntwo\tthree")), 4030ms);
    EXPECT_EQ(cleanupDeadline(QStringLiteral("  one  \u2028 two ")), 4020ms);
    QStringList hundred;
    for (int i = 0; i < 100; ++i) hundred << QStringLiteral("w");
    EXPECT_EQ(cleanupDeadline(hundred.join(u' ')), 5000ms);
}

TEST(CleanupRace, EveryFailureKeepsTheInputWithItsReason) {
    const QString input = QStringLiteral("um hello");
    const QList<std::pair<Completion<QString>, CleanupOutcome>> cases{
        {QStringLiteral("hello "), {QStringLiteral("hello "), std::nullopt}},
        {std::unexpected(CompletionFailure(CleanupError::untestedLanguage(Language::german))),
         {input, CleanupError::untestedLanguage(Language::german)}},
        {std::unexpected(CompletionFailure(CompletionFault{QStringLiteral("The GPU went away.")})),
         {input, CleanupError::other(QStringLiteral("The GPU went away."))}},
        {QStringLiteral(" \n\t "), {input, CleanupError::removedEverything()}},
        {QString(), {input, CleanupError::removedEverything()}},
    };
    for (const auto& [answer, expected] : cases)
        EXPECT_EQ(race(std::make_shared<test::ScriptedCleaner>(answer), input, 1s), expected);
}

TEST(CleanupRace, ALateCleanerLosesAtTheDeadlineAndIsToldToStop) {
    auto cleaner = std::make_shared<test::ScriptedCleaner>(QStringLiteral("late"), CleanupStep::simple, 5s);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(race(cleaner, QStringLiteral("text"), 50ms),
              (CleanupOutcome{QStringLiteral("text"), CleanupError::tookTooLong()}));
    EXPECT_LT(elapsed.elapsed(), 2000);
    ASSERT_TRUE(test::runUntil([cleaner] { return cleaner->sawStop; }, 2s).finished);
}

TEST(CleanupRace, AQuickAnswerWinsAgainstALongDeadline) {
    auto cleaner = std::make_shared<test::ScriptedCleaner>(QStringLiteral("done"), CleanupStep::simple, 20ms);
    EXPECT_EQ(race(cleaner, QStringLiteral("text"), 2s), (CleanupOutcome{QStringLiteral("done"), std::nullopt}));
    EXPECT_FALSE(cleaner->sawStop);
}

QCoro::Task<bool> noticingStop(std::shared_ptr<std::atomic<bool>> stopped, UptimeClock::Duration duration,
                               std::stop_token stop) {
    const bool slept = co_await UptimeClock::continuousSleepAsync(duration, stop);
    if (!slept) *stopped = true;
    co_return slept;
}

TEST(CleanupRace, AQuickAnswerStopsTheDeadlinesTimer) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const UptimeClock clock({}, {}, [stopped](UptimeClock::Duration duration, std::stop_token stop) {
        return noticingStop(stopped, duration, std::move(stop));
    });
    auto cleaner = std::make_shared<test::ScriptedCleaner>(QStringLiteral("done"), CleanupStep::simple, 20ms);
    std::optional<CleanupOutcome> outcome;
    ASSERT_TRUE(test::runTask(cleaner->clean(QStringLiteral("text"), Language::english, 60s, clock), outcome).finished);
    EXPECT_EQ(outcome, (CleanupOutcome{QStringLiteral("done"), std::nullopt}));
    ASSERT_TRUE(test::runUntil([stopped] { return stopped->load(); }, 2s).finished);
}

TEST(CleanupRace, EmptyTextReturnsAtOnceWithoutTheCleanerEvenWithNoTime) {
    auto cleaner = std::make_shared<test::ScriptedCleaner>(QStringLiteral("x"));
    EXPECT_EQ(race(cleaner, QString(), 0s), (CleanupOutcome{QString(), std::nullopt}));
    EXPECT_EQ(cleaner->calls, 0);
}

TEST(SimpleCleaner, RemovesTheLanguagesFillers) {
    const auto cleaner = std::make_shared<SimpleCleaner>();
    std::optional<CleanupOutcome> outcome;
    ASSERT_TRUE(
        test::runTask(cleaner->clean(QStringLiteral("Um, so uh we left."), Language::english, 4s), outcome).finished);
    EXPECT_EQ(outcome->text, QStringLiteral("So we left."));
    ASSERT_TRUE(test::runTask(cleaner->clean(QStringLiteral("Էմ, լավ"), Language::armenian, 4s), outcome).finished);
    EXPECT_EQ(outcome->text, QStringLiteral("Էմ, լավ"));
}

// The work runs on a worker, so the deadline's timer on this thread fires while it runs.
TEST(SimpleCleaner, ALongTextRacesItsDeadline) {
    QString text;
    for (int i = 0; i < 60'000; ++i) text += QStringLiteral("so um we went, uh, home. ");
    const auto cleaner = std::make_shared<SimpleCleaner>();
    std::optional<CleanupOutcome> outcome;
    ASSERT_TRUE(test::runTask(cleaner->clean(text, Language::english, 1ms), outcome).finished);
    EXPECT_EQ(outcome->failure, CleanupError::tookTooLong());
    EXPECT_EQ(outcome->text, text);
}

TEST(ModelCleaner, SendsTheFramedTranscriptAndReadsTheReply) {
    auto model = std::make_shared<test::ScriptedCompletion>(QStringLiteral("Sure: {\"cleaned\": \"  I will go. \"}"));
    const QList<CleanupSection> sections{{QStringLiteral("Mail"), QStringLiteral("Sign."), {}}};
    ModelCleaner cleaner(model, QStringLiteral("Do it."), sections, ModelCleaner::testedLanguages());
    std::optional<Completion<void>> prepared;
    ASSERT_TRUE(test::runTask(cleaner.prepare(), prepared).finished);
    std::optional<Completion<QString>> cleaned;
    ASSERT_TRUE(
        test::runTask(cleaner.clean(QStringLiteral("um I will go"), Language::english, std::stop_token{}), cleaned)
            .finished);
    EXPECT_EQ(*cleaned, QStringLiteral("I will go."));
    ASSERT_EQ(model->asked.size(), 1);
    ASSERT_EQ(model->prepared.size(), 1);
    EXPECT_EQ(model->asked[0].instructions, CleanupPrompt::system(QStringLiteral("Do it."), sections));
    EXPECT_EQ(model->prepared[0].instructions, model->asked[0].instructions);
    EXPECT_EQ(model->prepared[0].examples, model->asked[0].examples);
    EXPECT_EQ(model->asked[0].input, QStringLiteral("Transcript to clean:\n<transcript>\num I will go\n</transcript>"));
    EXPECT_EQ(model->asked[0].maxTokens, CleanupPrompt::maxTokens(QStringLiteral("um I will go")));

    model->reply = QStringLiteral("no json");
    ASSERT_TRUE(
        test::runTask(cleaner.clean(QStringLiteral("x"), Language::english, std::stop_token{}), cleaned).finished);
    EXPECT_EQ(*cleaned, std::unexpected(CompletionFailure(CleanupError::unreadableReply())));
}

TEST(ModelCleaner, RefusesAnUntestedLanguageWithoutAskingTheModel) {
    auto model = std::make_shared<test::ScriptedCompletion>(QStringLiteral("{\"cleaned\":\"x\"}"));
    ModelCleaner cleaner(model, {}, {}, ModelCleaner::testedLanguages());
    std::optional<Completion<QString>> cleaned;
    ASSERT_TRUE(
        test::runTask(cleaner.clean(QStringLiteral("Hallo"), Language::german, std::stop_token{}), cleaned).finished);
    EXPECT_EQ(*cleaned, std::unexpected(CompletionFailure(CleanupError::untestedLanguage(Language::german))));
    EXPECT_TRUE(model->asked.isEmpty());
}

}  // namespace
}  // namespace quillora
