#include "speech/qwen_decoding.h"

#include "scripted_model.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillora;
using quillora::test::FakeClock;
using quillora::test::ScriptedModel;

namespace {

const QString end = QStringLiteral("<end>");

std::vector<float> seconds(double length) { return std::vector<float>(std::size_t(length * 16000), 0.0f); }

struct Fixture {
    ScriptedModel model;
    FakeClock clock;
    QwenDecoding decoding{model, {Language::english}, QString(), 1000, false, clock.clock()};

    Fixture() { model.clock = &clock; }

    QwenDecoding::Decoded run(double length = 1, std::optional<double> updateEvery = std::nullopt,
                              QStringList* updates = nullptr) {
        const auto audio = seconds(length);
        std::optional<UptimeClock::Duration> interval;
        if (updateEvery) interval = UptimeClock::Duration(*updateEvery);
        auto decoded = decoding.run(audio, interval, [updates](const QString& text) {
            if (updates) updates->append(text);
        });
        EXPECT_TRUE(decoded.has_value());
        return decoded.value_or(QwenDecoding::Decoded{});
    }
};

}  // namespace

TEST(QwenDecoding, OneCandidatePrefillsItsWholePromptAndIsCertain) {
    Fixture f;
    f.model.stepSeconds = 0.5;
    f.model.on("", {{"Hello", 0}});
    f.model.on("Hello", {{" world", 0}});
    f.model.on("Hello world", {{".", 0}});
    const auto decoded = f.run();
    EXPECT_EQ(decoded.text, QStringLiteral("Hello world."));
    EXPECT_EQ(decoded.language, Language::english);
    EXPECT_EQ(decoded.certainty, 1.0);
    ASSERT_EQ(f.model.prefills.size(), 1u);
    EXPECT_EQ(f.model.prefills.front(), f.model.prompt(ScriptedModel::audioTokenCount, {}, QStringLiteral("English")));
    EXPECT_EQ(decoded.stats.tokens, 3);
    EXPECT_DOUBLE_EQ(decoded.stats.prefillSeconds, 0.5);
    EXPECT_DOUBLE_EQ(decoded.stats.decodeSeconds, 1.5);
    ASSERT_EQ(decoded.stats.ends.size(), 1);
    EXPECT_EQ(decoded.stats.ends.front().position, 3);
    EXPECT_TRUE(decoded.stats.ends.front().ended);
    EXPECT_GT(decoded.stats.ends.front().probability, 0.99f);
}

TEST(QwenDecoding, TwoCandidatesAreChosenWhereTheirPromptsDifferWithTheirSoftmaxAsCertainty) {
    struct Case {
        const char* name;
        float english;
        float german;
        Language chosen;
        double certainty;
    };
    const auto p = [](float a, float b) { return 1.0 / (1.0 + std::exp(double(b) - double(a))); };
    const std::vector<Case> cases{
        {"the likelier first candidate", 1, 0, Language::english, p(1, 0)},
        {"an unsure second yields to the first", 0, 1, Language::english, p(0, 1)},
        {"a sure second wins", 0, 4, Language::german, p(4, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.decoding.languages = {Language::english, Language::german};
        f.model.onChoice({{"<English>", c.english}, {"<German>", c.german}});
        f.model.on("", {{"Hallo", 0}});
        const auto decoded = f.run();
        EXPECT_EQ(decoded.language, c.chosen);
        EXPECT_NEAR(decoded.certainty, c.certainty, 1e-6);
        EXPECT_EQ(decoded.text, QStringLiteral("Hallo"));
        // The shared prefix ran once with the audio; the differing tail token by token.
        ASSERT_EQ(f.model.prefills.size(), 1u);
        EXPECT_EQ(f.model.prefills.front().size(), std::size_t(ScriptedModel::audioTokenCount) + 1);
    }
}

TEST(QwenDecoding, AnEndTokenFirstEndsWithNoTextAndOneEndedEvent) {
    Fixture f;
    const auto decoded = f.run();
    EXPECT_EQ(decoded.text, QString());
    EXPECT_EQ(decoded.stats.tokens, 0);
    ASSERT_EQ(decoded.stats.ends.size(), 1);
    EXPECT_EQ(decoded.stats.ends.front().position, 0);
    EXPECT_TRUE(decoded.stats.ends.front().ended);
}

TEST(QwenDecoding, ThreeUnsureEndsArePassedAndTheFourthKeepsTheTextBeforeTheFirst) {
    Fixture f;
    f.model.stepSeconds = 0.05;
    f.model.on("", {{"A", 0}});
    f.model.on("A", {{end, 0.001f}, {" b", 0}});
    f.model.on("A b", {{end, 0.001f}, {" c", 0}});
    f.model.on("A b c", {{end, 0.001f}, {" d", 0}});
    f.model.on("A b c d", {{end, 0.001f}, {" e", 0}});
    QStringList updates;
    const auto decoded = f.run(1, 0.01, &updates);
    EXPECT_EQ(decoded.text, QStringLiteral("A"));
    ASSERT_EQ(decoded.stats.ends.size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        EXPECT_EQ(decoded.stats.ends[i].position, i + 1);
        EXPECT_EQ(decoded.stats.ends[i].ended, i == 3);
        EXPECT_NEAR(decoded.stats.ends[i].probability, 0.5f, 1e-3f);
    }
    // Live updates never show what came after the passed end.
    ASSERT_FALSE(updates.isEmpty());
    for (const QString& update : updates) EXPECT_EQ(update, QStringLiteral("A"));
}

TEST(QwenDecoding, TheTokenBudgetIsFortyASecondPlus64CappedByTheCaller) {
    EXPECT_EQ(QwenDecoding::budget(16000, 16000, 1000), 104);
    EXPECT_EQ(QwenDecoding::budget(16000, 16000, 64), 64);
    EXPECT_EQ(QwenDecoding::budget(16001, 16000, 1000), 105);

    // A model that never ends, cycling through thirty words, so it is never stuck.
    for (std::int64_t maxTokens : {std::int64_t(64), std::int64_t(1000)}) {
        Fixture f;
        f.decoding.maxTokens = maxTokens;
        f.model.otherwise([](const QString& generated) {
            const auto count = generated.count(QLatin1Char(' '));
            return ScriptedModel::Scores{{QStringLiteral(" w%1").arg(count % 30), 0}};
        });
        const auto decoded = f.run();
        EXPECT_EQ(decoded.stats.tokens, std::min<std::int64_t>(maxTokens, 104));
        EXPECT_TRUE(decoded.stats.ends.isEmpty());
    }
}

TEST(QwenDecoding, ALoopStopsThePassAfter24TokensAndLongPassesClearTheCache) {
    Fixture stuck;
    stuck.model.otherwise([](const QString&) { return ScriptedModel::Scores{{QStringLiteral(" la"), 0}}; });
    EXPECT_EQ(stuck.run().stats.tokens, 24);

    Fixture longPass;
    longPass.decoding.maxTokens = 300;
    longPass.model.otherwise([](const QString& generated) {
        return ScriptedModel::Scores{{QStringLiteral(" w%1").arg(generated.count(QLatin1Char(' ')) % 30), 0}};
    });
    EXPECT_EQ(longPass.run(10).stats.tokens, 300);
    // Once at the 256th token, once when the pass ends.
    EXPECT_EQ(longPass.model.clearedCaches, 2);
}

TEST(QwenDecoding, UpdatesComeAtMostOncePerIntervalAndNeverWithoutOne) {
    Fixture f;
    f.model.stepSeconds = 0.03;
    f.model.otherwise([](const QString& generated) {
        const auto count = generated.count(QLatin1Char(' '));
        if (count >= 20) return ScriptedModel::Scores{{end, 0}};
        return ScriptedModel::Scores{{QStringLiteral(" w%1").arg(count), 0}};
    });
    const double start = f.clock.now();
    std::vector<double> times;
    auto decoded = f.decoding.run(seconds(1), UptimeClock::Duration(0.07), [&](const QString& text) {
        times.push_back(f.clock.now());
        EXPECT_FALSE(text.isEmpty());
    });
    ASSERT_TRUE(decoded);
    ASSERT_GE(times.size(), 2u);
    EXPECT_GE(times.front() - start, 0.07 - 1e-9);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 0.07 - 1e-9);

    Fixture silent;
    QStringList updates;
    silent.model.on("", {{"Hi", 0}});
    (void)silent.run(1, std::nullopt, &updates);
    EXPECT_TRUE(updates.isEmpty());
}

TEST(QwenDecoding, RefusesWithoutTokenizerOrLanguageAndStopsWhenCancelled) {
    Fixture unloaded;
    unloaded.model.loaded = false;
    EXPECT_EQ(unloaded.decoding.run(seconds(1), std::nullopt, {}).error(), QwenDecoding::Error(EngineError::notLoaded));

    Fixture noLanguage;
    noLanguage.decoding.languages.clear();
    EXPECT_EQ(noLanguage.decoding.run(seconds(1), std::nullopt, {}).error(),
              QwenDecoding::Error(EngineError::noLanguage));

    Fixture cancelled;
    cancelled.model.on("", {{"Hi", 0}});
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(cancelled.decoding.run(seconds(1), std::nullopt, {}, stop.get_token()).error(),
              QwenDecoding::Error(QwenDecoding::Cancelled{}));
    // Not even the prefill runs.
    EXPECT_EQ(cancelled.model.forwards, 0);
}

TEST(QwenDecoding, AudioWithoutChunksReturnsTheFirstCandidateWithoutRunningTheModel) {
    Fixture f;
    f.decoding.languages = {Language::german, Language::english};
    const auto decoded = f.run(0);
    EXPECT_EQ(decoded.text, QString());
    EXPECT_EQ(decoded.language, Language::german);
    EXPECT_EQ(decoded.certainty, 1.0);
    EXPECT_EQ(decoded.stats, DecodeStats{});
    EXPECT_EQ(f.model.forwards, 0);
}

TEST(QwenDecoding, LaterChunksKeepTheFirstChunksLanguageAndCountEndsAfresh) {
    Fixture f;
    f.model.chunkSamples = 16000;
    f.decoding.languages = {Language::english, Language::german};
    f.model.onChoice({{"<English>", 0}, {"<German>", 5}});
    f.model.on("", {{"Ja", 0}});
    const auto decoded = f.run(2);
    EXPECT_EQ(decoded.language, Language::german);
    EXPECT_EQ(decoded.text, QStringLiteral("JaJa"));
    ASSERT_EQ(f.model.prefills.size(), 2u);
    // The second chunk has one candidate, so its whole prompt is the prefix.
    EXPECT_EQ(f.model.prefills[1], f.model.prompt(ScriptedModel::audioTokenCount, {}, QStringLiteral("German")));
    ASSERT_EQ(decoded.stats.ends.size(), 2);
    EXPECT_EQ(decoded.stats.ends[0].position, 1);
    EXPECT_EQ(decoded.stats.ends[1].position, 1);
}

namespace {

// "I have twenty five dollars." where digits are plausible and lead on alike, so the loop writes
// " 25", then an unsure end is passed over for " Bye" and a sure one ends the pass.
void scriptDollars(ScriptedModel& model) {
    model.on("", {{"I", 0}});
    model.on("I", {{" have", 0}});
    model.on("I have", {{" twenty", 0}, {" ", -2}});
    model.on("I have twenty", {{" five", 0}});
    model.on("I have twenty five", {{" dollars", 0}});
    model.on("I have twenty five dollars", {{".", 0}});
    model.on("I have ", {{"2", 0}});
    model.on("I have 2", {{"5", 0}});
    model.on("I have 25", {{" dollars", 0}});
    model.on("I have 25 dollars", {{".", 0}});
    model.on("I have 25 dollars.", {{end, 0.001f}, {" Bye", 0}});
}

QStringList piecesOf(const ScriptedModel& model, std::span<const std::int32_t> ids) {
    QStringList pieces;
    for (const std::int32_t id : ids) {
        const std::int64_t one[] = {id};
        pieces.append(model.decode(one));
    }
    return pieces;
}

}  // namespace

TEST(QwenDecoding, ADraftCheckedInBatchesLeavesTheTranscriptAndTheCachesAsTheLoopMakesThem) {
    const std::size_t promptLength = std::size_t(ScriptedModel::audioTokenCount) + 3;
    Fixture plain;
    scriptDollars(plain.model);
    plain.decoding.numbersAsDigits = true;
    const auto expected = plain.run();
    ASSERT_EQ(expected.text, QStringLiteral("I have 25 dollars. Bye"));
    const std::vector<std::int32_t> fed = plain.model.lastHistory;
    const QStringList written = piecesOf(plain.model, std::span(fed).subspan(promptLength));
    ASSERT_EQ(written, (QStringList{"I", " have", " ", "2", "5", " dollars", ".", " Bye"}));

    QStringList wrongMiddle = written;
    wrongMiddle[5] = QStringLiteral(" euros");
    struct Case {
        const char* name;
        QStringList draft;
        bool fewerPasses;
    };
    const std::vector<Case> cases{
        {"right", written, true},
        {"wrong at the first token", QStringList{"Hello"} + written.mid(1), true},
        {"wrong in the middle", wrongMiddle, true},
        {"longer than the transcript", written + QStringList{" and", " more", " words"}, true},
        {"words where the loop writes digits", {"I", " have", " twenty", " five", " dollars", ".", " Bye"}, true},
        {"none", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        scriptDollars(f.model);
        f.decoding.numbersAsDigits = true;
        for (const QString& piece : c.draft) f.decoding.draftTokens.push_back(f.model.id(piece));
        const auto decoded = f.run();
        EXPECT_EQ(decoded.text, expected.text);
        EXPECT_EQ(decoded.stats.tokens, expected.stats.tokens);
        ASSERT_EQ(decoded.stats.ends.size(), expected.stats.ends.size());
        for (qsizetype i = 0; i < expected.stats.ends.size(); ++i) {
            EXPECT_EQ(decoded.stats.ends[i].position, expected.stats.ends[i].position);
            EXPECT_EQ(decoded.stats.ends[i].ended, expected.stats.ends[i].ended);
            EXPECT_NEAR(decoded.stats.ends[i].probability, expected.stats.ends[i].probability, 1e-5f);
        }
        // The guesses left in the caches at a miss, a digit check or the end are dropped again.
        const std::vector<std::int32_t>& history = f.model.lastHistory;
        EXPECT_EQ(piecesOf(f.model, history), piecesOf(plain.model, fed));
        if (c.fewerPasses) {
            EXPECT_LT(f.model.forwards, plain.model.forwards);
        } else {
            EXPECT_EQ(f.model.forwards, plain.model.forwards);
        }
    }
}
