#include "speech/qwen_engine.h"
#include "speech_test_audio.h"
#include "support/async_test.h"
#include "support/temp_folder.h"
#include "tiny_asr_model.h"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    EXPECT_TRUE(quillora::test::runTask(std::move(task), result, std::chrono::seconds(60)).finished);
    return result ? std::move(*result) : T(std::unexpected(SpeechError(EngineError::busy)));
}

}  // namespace

TEST(QwenEngineOnATinyModel, LoadsWarmsUpAndRecognisesFiles) {
    const auto folder = ml::test::sharedTinyAsrModel("speech-engine");
    if (folder.empty()) GTEST_SKIP() << "the tokenizer test data is not installed";
    quillora::test::TempFolder files;
    GPULease lease;
    QwenEngine engine(lease);

    const auto loaded = await(engine.load(QString::fromStdString(folder.string())));
    ASSERT_TRUE(loaded.has_value()) << errorDescription(loaded.error()).toStdString();
    EXPECT_GT(loaded->seconds, 0);
    ASSERT_TRUE(await(engine.warmup()).has_value());

    const QString silent = files.filePath("silent.wav");
    quillora::test::writeWav(silent, quillora::test::silence(2));
    const auto quiet = await(engine.transcribe(silent, {}, {Language::english}));
    ASSERT_TRUE(quiet.has_value()) << errorDescription(quiet.error()).toStdString();
    EXPECT_TRUE(quiet->text.isEmpty());
    EXPECT_EQ(quiet->stats->tokens, 0);

    // Random weights write nonsense, but the whole path runs: prompt, audio in place of its pads, decode.
    const QString speech = files.filePath("speech.wav");
    quillora::test::writeWav(speech, quillora::test::tone(2));
    const auto heard =
        await(engine.transcribe(speech, QStringLiteral("Quillora"), {Language::english, Language::german}));
    ASSERT_TRUE(heard.has_value()) << errorDescription(heard.error()).toStdString();
    EXPECT_GT(heard->stats->tokens + std::int64_t(heard->stats->ends.size()), 0);
    EXPECT_GT(heard->stats->prefillSeconds, 0);
    EXPECT_GT(heard->languageCertainty, 0);
    EXPECT_LE(heard->languageCertainty, 1);
    EXPECT_TRUE(heard->language == Language::english || heard->language == Language::german);
}
