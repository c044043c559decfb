#include "kit/cleanup/transcription_pipeline.h"

#include "foundation/diagnostics.h"
#include "scripted_cleaner.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// An engine that answers from a script and remembers what it was asked.
class ScriptedSpeech : public SpeechTranscribing {
public:
    QCoro::Task<std::expected<void, SpeechFailure>> ensureLoaded(QList<Language> languages) override {
        loadedFor = languages;
        if (loadFailure) co_return std::unexpected(*loadFailure);
        co_return {};
    }
    QCoro::Task<std::expected<Recognition, SpeechFailure>> transcribe(QString file, QString context,
                                                                      QList<Language> languages, OnUpdate,
                                                                      std::stop_token) override {
        asked << file;
        contexts << context;
        recognizedFor = languages;
        if (failure) co_return std::unexpected(*failure);
        Recognition answered = recognition;
        co_return answered;
    }
    QCoro::Task<std::expected<void, SpeechFailure>> transcribeParts(QString file, PartsRequest request, OnPart onPart,
                                                                    std::stop_token) override {
        asked << file;
        requests << request;
        for (const auto& part : parts) co_await onPart(part);
        if (failure) co_return std::unexpected(*failure);
        co_return {};
    }

    std::optional<SpeechFailure> loadFailure;
    std::optional<SpeechFailure> failure;
    Recognition recognition;
    QList<SpeechPart> parts;
    QStringList asked;
    QStringList contexts;
    QList<PartsRequest> requests;
    QList<Language> loadedFor;
    QList<Language> recognizedFor;
};

struct Fixture {
    std::shared_ptr<ScriptedSpeech> speech = std::make_shared<ScriptedSpeech>();
    TranscriptionPipeline pipeline{speech};

    std::expected<RecognizedSpeech, TranscriptionFailure> recognize(const QList<Hint>& hints) {
        std::optional<std::expected<RecognizedSpeech, TranscriptionFailure>> result;
        EXPECT_TRUE(
            test::runTask(pipeline.recognize("a.wav", {Language::english, Language::armenian}, hints, {}), result)
                .finished);
        return *result;
    }

    CleanedTranscript clean(const QString& text, TranscriptCleanupPlan plan, int* cleaningCalls = nullptr) {
        std::optional<CleanedTranscript> result;
        EXPECT_TRUE(test::runTask(pipeline.clean(text, Language::english, std::move(plan),
                                                 [cleaningCalls] {
                                                     if (cleaningCalls) ++*cleaningCalls;
                                                 }),
                                  result)
                        .finished);
        return *result;
    }
};

Recognition recognized(const char* text, Language language) {
    Recognition r;
    r.text = QString::fromUtf8(text);
    r.language = std::move(language);
    r.seconds = 1.5;
    r.languageCertainty = 0.75;
    return r;
}

const QList<Hint> hints{{"Slack", Hint::Kind::term},
                        {"Սլաք is typed", Hint::Kind::before},
                        {"Kubernetes", Hint::Kind::term},
                        {"Chat", Hint::Kind::app}};

TEST(TranscriptionPipeline, CorrectsArmenianAgainstTheTermHintsOnly) {
    Fixture f;
    f.speech->recognition = recognized("Սլաքում ու Կուբեռնետեսում", Language::armenian);
    const auto result = f.recognize(hints);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("Slack-ում ու Kubernetes-ում"));
    EXPECT_EQ(result->language, Language::armenian);
    EXPECT_EQ(result->languageCertainty, 0.75);
    EXPECT_EQ(result->seconds, 1.5);
    EXPECT_GE(result->loadWait, 0);
    EXPECT_LT(result->loadWait, 1);
    EXPECT_EQ(f.speech->contexts, (QStringList{"Chat, Slack, Kubernetes\nՍլաք is typed"}));
    EXPECT_EQ(f.speech->loadedFor, (QList<Language>{Language::english, Language::armenian}));
}

TEST(TranscriptionPipeline, LeavesOtherLanguagesExactlyAsRecognised) {
    Fixture f;
    f.speech->recognition = recognized("Սլաքում um hello", Language::english);
    const auto result = f.recognize(hints);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, QStringLiteral("Սլաքում um hello"));
}

TEST(TranscriptionPipeline, EngineFailuresBecomeSentencesAfterALogLine) {
    const QList<std::tuple<bool, SpeechFailure, QString>> cases{
        {true, SpeechFault{"The adapter is missing"}, "The speech model didn’t load. The adapter is missing."},
        {true, SpeechFault{"  Out of memory!  "}, "The speech model didn’t load. Out of memory!"},
        {true, SpeechFault{""}, "The speech model didn’t load. "},
        {false, SpeechFault{"Unreadable file?"}, "The speech model stopped with an error. Unreadable file?"},
        {false, EngineError::busy,
         "The speech model stopped with an error. " +
             TranscriptionError::sentence(errorDescription(EngineError::busy))},
    };
    for (const auto& [loading, failure, sentence] : cases) {
        Fixture f;
        (loading ? f.speech->loadFailure : f.speech->failure) = failure;
        test::LogCapture log(Diagnostics::dictation().categoryName());
        const auto result = f.recognize({});
        ASSERT_FALSE(result);
        const auto* error = std::get_if<TranscriptionError>(&result.error());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorDescription(), sentence);
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_TRUE(log.messages()[0].text.startsWith(loading ? "Loading failed: " : "Recognition failed: "));
    }
}

TEST(TranscriptionPipeline, CancellationIsNoErrorAndLogsNothing) {
    Fixture f;
    f.speech->failure = ModelError(Cancellation{});
    test::LogCapture log(Diagnostics::dictation().categoryName());
    const auto result = f.recognize({});
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<Cancellation>(result.error()));
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST(TranscriptionPipeline, EmptyTextWithACleanerIsShapedAndRecordsTheStepWithoutCleaning) {
    Fixture f;
    auto cleaner = std::make_shared<test::ScriptedCleaner>(QStringLiteral("x"));
    int cleaning = 0;
    const auto result = f.clean(QString(), {cleaner, TextForm::line, nullptr}, &cleaning);
    EXPECT_EQ(cleaning, 0);
    EXPECT_EQ(cleaner->calls, 0);
    EXPECT_EQ(result.text, QString());
    EXPECT_EQ(result.steps, (std::vector<CleanupStep>{CleanupStep::simple}));
    EXPECT_EQ(result.failure, std::nullopt);
}

TEST(TranscriptionPipeline, AFormWithoutACleanerIsNotApplied) {
    Fixture f;
    int cleaning = 0;
    const auto formOnly = f.clean(QStringLiteral("Hello."), {nullptr, TextForm::line, nullptr}, &cleaning);
    EXPECT_EQ(formOnly.text, QStringLiteral("Hello."));
    EXPECT_TRUE(formOnly.steps.empty());
    const auto empty = f.clean(QStringLiteral("Hello."), {}, &cleaning);
    EXPECT_EQ(empty.text, QStringLiteral("Hello."));
    EXPECT_EQ(empty.failure, std::nullopt);
    EXPECT_EQ(cleaning, 0);
}

TEST(TranscriptionPipeline, CleansShapesAndLaysOutInOrder) {
    Fixture f;
    auto cleaner = std::make_shared<test::ScriptedCleaner>(QStringLiteral("Fix it. Then ship."));
    auto layout = std::make_shared<test::ScriptedCleaner>(QStringLiteral("Fix it\n\nThen ship. "), CleanupStep::layout);
    int cleaning = 0;
    const auto result = f.clean(QStringLiteral("um fix it then ship"), {cleaner, TextForm::commit, layout}, &cleaning);
    EXPECT_EQ(cleaning, 1);
    EXPECT_EQ(layout->given, QStringLiteral("Fix it\n\nThen ship."));
    EXPECT_EQ(result.text, QStringLiteral("Fix it\n\nThen ship. "));
    EXPECT_EQ(result.steps, (std::vector<CleanupStep>{CleanupStep::simple, CleanupStep::layout}));
    EXPECT_GE(result.seconds, 0);
}

TEST(TranscriptionPipeline, BothFailuresAreKeptAndLoggedCleanupFirst) {
    Fixture f;
    auto cleaner = std::make_shared<test::ScriptedCleaner>(
        std::unexpected(CompletionFailure(CleanupError::untestedLanguage(Language::german))), CleanupStep::localModel);
    auto layout = std::make_shared<test::ScriptedCleaner>(
        std::unexpected(CompletionFailure(CleanupError::layoutChanged(LayoutChange::of(LayoutChange::Kind::empty)))),
        CleanupStep::layout);
    test::LogCapture log(Diagnostics::dictation().categoryName());
    const auto result = f.clean(QStringLiteral("Hallo."), {cleaner, TextForm::line, layout});
    EXPECT_EQ(result.text, QStringLiteral("Hallo"));
    EXPECT_EQ(result.steps, (std::vector<CleanupStep>{CleanupStep::localModel}));
    EXPECT_EQ(result.failure, CleanupError::untestedLanguage(Language::german));
    EXPECT_EQ(result.layoutFailure, CleanupError::layoutChanged(LayoutChange::of(LayoutChange::Kind::empty)));
    ASSERT_EQ(log.messages().size(), 2);
    EXPECT_EQ(log.messages()[0].text, QStringLiteral("Cleanup kept the recognized text: untestedLanguage de"));
    EXPECT_EQ(log.messages()[1].text, QStringLiteral("Layout kept the text as it was: layoutChanged empty"));
}

TEST(TranscriptionPipeline, ALateCleanerTakesTooLongAndSeesItsStop) {
    test::FakeClock fake;
    auto speech = std::make_shared<ScriptedSpeech>();
    TranscriptionPipeline pipeline(speech, {}, fake.clock());
    // The fake clock's sleep returns at once, so the deadline has passed before the cleaner answers.
    auto cleaner = std::make_shared<test::ScriptedCleaner>(QStringLiteral("late"), CleanupStep::simple, 5s);
    test::LogCapture log(Diagnostics::dictation().categoryName());
    std::optional<CleanedTranscript> result;
    ASSERT_TRUE(test::runTask(pipeline.clean(QStringLiteral("Hello there."), Language::english,
                                             {cleaner, TextForm::line, nullptr}, {}),
                              result)
                    .finished);
    EXPECT_EQ(result->text, QStringLiteral("Hello there"));
    EXPECT_EQ(result->failure, CleanupError::tookTooLong());
    EXPECT_EQ(result->steps, (std::vector<CleanupStep>{CleanupStep::simple}));
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_EQ(log.messages()[0].text, QStringLiteral("Cleanup kept the recognized text: tookTooLong"));
    ASSERT_TRUE(test::runUntil([cleaner] { return cleaner->sawStop; }, 2s).finished);
}

TEST(TranscriptionPipeline, AnUnchangedOrFailedLayoutRecordsNoStep) {
    Fixture f;
    auto same = std::make_shared<test::ScriptedCleaner>(QStringLiteral("One line."), CleanupStep::layout);
    const auto unchanged = f.clean(QStringLiteral("One line."), {nullptr, std::nullopt, same});
    EXPECT_TRUE(unchanged.steps.empty());
    EXPECT_EQ(unchanged.layoutFailure, std::nullopt);
    auto failing = std::make_shared<test::ScriptedCleaner>(
        std::unexpected(CompletionFailure(CompletionFault{QStringLiteral("Gone.")})), CleanupStep::layout);
    const auto failed = f.clean(QStringLiteral("One line."), {nullptr, std::nullopt, failing});
    EXPECT_EQ(failed.text, QStringLiteral("One line."));
    EXPECT_TRUE(failed.steps.empty());
    EXPECT_EQ(failed.layoutFailure, CleanupError::other(QStringLiteral("Gone.")));
}

TEST(TranscriptionPipeline, LongRecordingsResumeAtTheirSampleAndCleanEachPart) {
    Fixture f;
    f.speech->parts = {{200000, 360000, QStringLiteral("um first part."), Language::english},
                       {360000, 400000, QStringLiteral("Սլաքում"), Language::armenian}};
    auto cleaner = std::make_shared<SimpleCleaner>();
    auto layout = std::make_shared<test::ScriptedCleaner>(QStringLiteral("laid out"), CleanupStep::layout);
    QList<TranscriptSegment> segments;
    TranscriptionPipeline::OnSegment onSegment = [&segments](TranscriptSegment segment) -> QCoro::Task<void> {
        segments << segment;
        co_return;
    };
    std::optional<std::expected<void, TranscriptionFailure>> result;
    ASSERT_TRUE(test::runTask(f.pipeline.transcribeLong("long.wav", 12.5, {Language::english}, hints,
                                                        {cleaner, TextForm::line, layout}, onSegment),
                              result)
                    .finished);
    ASSERT_TRUE(*result);
    ASSERT_EQ(f.speech->requests.size(), 1);
    EXPECT_EQ(
        f.speech->requests[0],
        (PartsRequest{200000, 60, QStringLiteral("Chat, Slack, Kubernetes\nՍլաք is typed"), {Language::english}}));
    EXPECT_EQ(layout->calls, 0);
    EXPECT_EQ(segments,
              (QList<TranscriptSegment>{{12.5, 22.5, QStringLiteral("First part."), QStringLiteral("en"), std::nullopt},
                                        {22.5, 25, QStringLiteral("Slack-ում"), QStringLiteral("hy"), std::nullopt}}));
}

TEST(TranscriptionPipeline, AResumeTimeThatIsNoTimeStartsAtTheBeginning) {
    const QList<std::pair<double, std::int64_t>> cases{{12.5, 200000},
                                                       {0, 0},
                                                       {-3, 0},
                                                       {0.00003125, 1},
                                                       {std::numeric_limits<double>::quiet_NaN(), 0},
                                                       {std::numeric_limits<double>::infinity(), 0},
                                                       {-std::numeric_limits<double>::infinity(), 0}};
    for (const auto& [seconds, sample] : cases)
        EXPECT_EQ(TranscriptionPipeline::startSample(seconds), sample) << seconds;
}

TEST(RecordingLimits, AQuarterSecondIsLongEnough) {
    EXPECT_FALSE(RecordingLimits::isTooShort(0.25));
    EXPECT_TRUE(RecordingLimits::isTooShort(0.2499));
}

}  // namespace
}  // namespace quillora
