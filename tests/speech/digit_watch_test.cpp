#include "speech/digit_watch.h"

#include "scripted_model.h"
#include "speech/qwen_decoding.h"

#include <gtest/gtest.h>

using namespace quillora;
using quillora::test::FakeClock;
using quillora::test::ScriptedModel;
using quillora::test::ScriptedSequence;

namespace {

// "I have twenty five dollars." where the model also finds " 2" plausible after "I have", at
// `spaceScore` against the top, and writes `afterDigits` once it has written "25".
void script(ScriptedModel& model, float spaceScore, const QString& afterDigits) {
    model.on("", {{"I", 0}});
    model.on("I", {{" have", 0}});
    model.on("I have", {{" twenty", 0}, {" ", spaceScore}});
    model.on("I have twenty", {{" five", 0}});
    model.on("I have twenty five", {{" dollars", 0}});
    model.on("I have twenty five dollars", {{".", 0}});
    model.on("I have ", {{"2", 0}});
    model.on("I have 2", {{"5", 0}});
    model.on("I have 25", {{afterDigits, 0}});
    model.on("I have 25" + afterDigits, {{".", 0}});
}

QString decoded(ScriptedModel& model, bool numbersAsDigits) {
    FakeClock clock;
    QwenDecoding decoding{model, {Language::english}, QString(), 1000, numbersAsDigits, clock.clock()};
    const std::vector<float> audio(16000, 0.0f);
    auto result = decoding.run(audio, std::nullopt, {});
    EXPECT_TRUE(result);
    return result ? result->text : QString();
}

// A watch on a sequence that has read the prompt and "I have".
struct Watched {
    ScriptedModel model;
    std::unique_ptr<DecodingSequence> sequence;
    ScriptedSequence* history = nullptr;
    std::optional<DigitWatch> watch;
    std::vector<float> row;

    explicit Watched(float spaceScore, float digitScore = ScriptedModel::rest) {
        script(model, spaceScore, QStringLiteral(" euros"));
        model.on("I have", {{" twenty", 0}, {" ", spaceScore}, {"2", digitScore}});
        sequence = model.sequence({}, {});
        history = model.lastSequence;
        (void)sequence->forward(model.prompt(ScriptedModel::audioTokenCount, {}, QStringLiteral("English")), true);
        (void)feed(model.id("I"));
        row = feed(model.id(" have"));
        watch = DigitWatch::make(
            Language::english, [this](const QString& text) { return model.encode(text); },
            [this](std::span<const std::int64_t> tokens) { return model.decode(tokens); },
            [this](std::int64_t token) { return feed(token); },
            [this](std::int64_t tokens) { sequence->trim(tokens); });
    }
    std::vector<float> feed(std::int64_t token) {
        const std::int32_t id[] = {std::int32_t(token)};
        return sequence->forward(id, false);
    }
};

}  // namespace

TEST(DigitWatch, SpokenNumbersBecomeDigitsOnlyWhereTheModelAgrees) {
    struct Case {
        const char* name;
        bool numbersAsDigits;
        bool trimmable;
        float spaceScore;
        QString afterDigits;
        QString text;
    };
    const std::vector<Case> cases{
        {"a space before the digits", true, true, -2, " dollars", "I have 25 dollars."},
        {"the setting off", false, true, -2, " dollars", "I have twenty five dollars."},
        {"caches that cannot be trimmed", true, false, -2, " dollars", "I have twenty five dollars."},
        {"digits that lead elsewhere", true, true, -2, " euros", "I have twenty five dollars."},
        {"digits the model finds implausible", true, true, -11.5f, " dollars", "I have twenty five dollars."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModel model;
        model.trimmable = c.trimmable;
        script(model, c.spaceScore, c.afterDigits);
        EXPECT_EQ(decoded(model, c.numbersAsDigits), c.text);
    }
}

TEST(DigitWatch, ADeclinedCheckSettlesTheWordsItReadAndLeavesTheCachesAsTheyWere) {
    Watched w(-2);
    ASSERT_TRUE(w.watch);
    const std::size_t before = w.history->history.size();
    w.watch->watch(w.row);
    EXPECT_FALSE(w.watch->digits(w.model.id(" twenty"), w.model.id(" have")));
    // " twenty five dollars ." was read ahead and rejected.
    EXPECT_EQ(w.watch->settled(), 4);
    EXPECT_EQ(w.history->history.size(), before);
}

TEST(DigitWatch, ChecksOnlyDigitsWithinTheLogOddsFloor) {
    struct Case {
        float digitScore;
        bool checks;
    };
    for (const auto& c : {Case{-11.5f, false}, Case{-8.5f, true}}) {
        SCOPED_TRACE(c.digitScore);
        Watched w(ScriptedModel::rest, c.digitScore);
        const int forwards = w.model.forwards;
        w.watch->watch(w.row);
        (void)w.watch->digits(w.model.id(" twenty"), w.model.id(" have"));
        EXPECT_EQ(w.model.forwards > forwards, c.checks);
    }
}

TEST(DigitWatch, NoCheckForADigitOrSpaceOrATokenInsideAWord) {
    Watched w(-2);
    w.watch->watch(w.row);
    const int forwards = w.model.forwards;
    EXPECT_FALSE(w.watch->digits(w.model.id("5"), w.model.id(" have")));
    EXPECT_FALSE(w.watch->digits(w.model.id(" "), w.model.id(" have")));
    EXPECT_FALSE(w.watch->digits(w.model.id("ty"), w.model.id(" twen")));
    EXPECT_EQ(w.model.forwards, forwards);
}

TEST(DigitWatch, ATokenizerThatSplitsADigitDisablesTheWatch) {
    struct Splitting : ScriptedModel {
        std::vector<std::int64_t> encode(const QString& text) const override {
            if (text == QLatin1String("7")) return {1, 2};
            return ScriptedModel::encode(text);
        }
    } model;
    const auto watch = DigitWatch::make(
        Language::english, [&](const QString& text) { return model.encode(text); },
        [&](std::span<const std::int64_t> tokens) { return model.decode(tokens); },
        [](std::int64_t) { return std::vector<float>{}; }, [](std::int64_t) {});
    EXPECT_FALSE(watch);
}
