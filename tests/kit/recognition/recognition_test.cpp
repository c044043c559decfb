/*
 * Pins the JSON form of a recognition result and the behaviour of the value types it carries. The
 * tests write a Recognition to bytes, parse those with Qt and hand the object to the decoder, so
 * writer and reader are checked against fixed text as well as against each other. The sum,
 * equality and hash of the statistics and the sentences for engine errors need no JSON and are
 * tested directly.
 */
#include "kit/recognition/recognition.h"

#include "kit/recognition/engine_error.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quillora;

namespace {

// Malformed JSON comes back as an empty object rather than an error, so a typo in a literal below
// would look to the decoder like missing keys.
QJsonValue parsed(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }

// 0.5f is exact in binary but 0.97f widens to about 0.9700000286, so the second event shows
// whether the shortest float is written.
DecodeStats statsWithTwoEnds() { return DecodeStats{12, 0.25, 1.5, {{4, 0.5f, false}, {12, 0.97f, true}}}; }

}  // namespace

TEST(Recognition, WritesItsKeysInFieldOrderWithTheEndMassAsShortestFloat) {
    const Recognition recognition{QStringLiteral("Hi/there"), 2.5, Language::german, 0.75, statsWithTwoEnds()};
    // Compared byte for byte: QJsonObject keeps its keys sorted, so this order can't come from
    // writing one out. The slash has to be escaped too.
    EXPECT_EQ(recognition.encoded(),
              R"({"text":"Hi\/there","seconds":2.5,"language":"de","languageCertainty":0.75,)"
              R"("stats":{"tokens":12,"prefillSeconds":0.25,"decodeSeconds":1.5,"ends":[)"
              R"({"position":4,"probability":0.5,"ended":false},{"position":12,"probability":0.97,"ended":true}]}})");
}

TEST(Recognition, WithoutStatisticsWritesFourKeysAndReadsBackWithout) {
    const Recognition recognition{QString(), 0, Language::english, 1, std::nullopt};
    const QByteArray json = recognition.encoded();
    EXPECT_EQ(json, R"({"text":"","seconds":0,"language":"en","languageCertainty":1})");
    const auto back = Recognition::decoded(parsed(json));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->stats);
    // An explicit null counts as absent statistics, not as a mistyped key.
    EXPECT_FALSE(
        Recognition::decoded(parsed(R"({"text":"","seconds":0,"language":"en","languageCertainty":1,"stats":null})"))
            ->stats);
}

TEST(Recognition, RoundTripsTextLanguageCertaintyAndEventsInOrder) {
    const Recognition recognition{QStringLiteral("Grüß dich"), 3.125, Language::german, 0.6, statsWithTwoEnds()};
    const auto back = Recognition::decoded(parsed(recognition.encoded()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, recognition.text);
    EXPECT_EQ(back->seconds, recognition.seconds);
    EXPECT_EQ(back->language, recognition.language);
    // 0.6 has no exact binary form, so equality holds only if enough digits are written to read
    // the same double back.
    EXPECT_EQ(back->languageCertainty, recognition.languageCertainty);
    EXPECT_EQ(back->stats, recognition.stats);
}

TEST(Recognition, ReadsTheLanguageByNameAndRejectsMissingOrMistypedKeys) {
    const auto named =
        Recognition::decoded(parsed(R"({"text":"a","seconds":1,"language":"German","languageCertainty":1,"extra":3})"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->language, Language::german);

    // The first four rows lack or mistype a top-level key; the last three are wrong inside stats,
    // which rejects the whole recognition instead of just dropping the statistics.
    const char* broken[] = {
        R"({"seconds":1,"language":"en","languageCertainty":1})",
        R"({"text":"a","seconds":"1","language":"en","languageCertainty":1})",
        R"({"text":"a","seconds":1,"language":3,"languageCertainty":1})",
        R"({"text":"a","seconds":1,"language":"en"})",
        R"({"text":"a","seconds":1,"language":"en","languageCertainty":1,"stats":{"tokens":1.5,"prefillSeconds":0,"decodeSeconds":0,"ends":[]}})",
        R"({"text":"a","seconds":1,"language":"en","languageCertainty":1,"stats":{"tokens":1,"prefillSeconds":0,"decodeSeconds":0}})",
        R"({"text":"a","seconds":1,"language":"en","languageCertainty":1,"stats":{"tokens":1,"prefillSeconds":0,"decodeSeconds":0,"ends":[{"position":0,"probability":1}]}})",
    };
    for (const char* json : broken) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(Recognition::decoded(parsed(json)));
    }
}

TEST(DecodeStats, AdditionSumsFiguresAndKeepsTheOperandsEventOrder) {
    const EndEvent e1{3, 0.4f, false}, e2{5, 0.9f, false}, e3{7, 0.99f, true};
    const DecodeStats left{2, 0.5, 1.0, {e1}};
    const DecodeStats right{3, 0.25, 0.5, {e2, e3}};
    // The figures are binary fractions, so 0.5 + 0.25 compares exactly with 0.75. Swapped operands
    // would give e2, e3, e1.
    EXPECT_EQ(left + right, (DecodeStats{5, 0.75, 1.5, {e1, e2, e3}}));

    DecodeStats sum;
    sum += left;
    EXPECT_EQ(sum, left);
    EXPECT_EQ(left + DecodeStats{}, left);
}

TEST(EndEvent, ValuesDifferingOnlyInEndedAreNotEqual) {
    EXPECT_NE((EndEvent{1, 0.5f, true}), (EndEvent{1, 0.5f, false}));
    EXPECT_EQ(qHash(EndEvent{1, 0.5f, true}), qHash(EndEvent{1, 0.5f, true}));
}

TEST(EngineError, EachCaseHasItsSentence) {
    EXPECT_EQ(errorDescription(EngineError::busy),
              QStringLiteral("The speech model is busy with another recording. Try again in a moment."));
    EXPECT_EQ(errorDescription(EngineError::notLoaded), QStringLiteral("The speech model isn\u2019t loaded."));
    EXPECT_FALSE(errorDescription(EngineError::notLoaded).contains(QLatin1Char('\'')));
    EXPECT_EQ(errorDescription(EngineError::emptyAudio), QStringLiteral("The recording has no audio."));
    EXPECT_EQ(errorDescription(EngineError::noLanguage),
              QStringLiteral("No language was selected for this recording."));
}
