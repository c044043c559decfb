#include "kit/cleanup/transcription_pipeline.h"
#include "small_model.h"
#include "speech/model_setup_model.h"
#include "speech/qwen_engine.h"
#include "support/async_test.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "tiny_asr_model.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// The whole road of a dictation on the real speech setup: load, recognise a spoken WAV, correct,
// clean. The tiny model's words mean nothing; what counts is that every step runs through.
TEST(TranscriptionPipelineOnATinyModel, RecognisesAndCleansASpokenRecording) {
    const auto tiny = ml::test::sharedTinyAsrModel("speech-pipeline");
    if (tiny.empty()) GTEST_SKIP() << "the tokenizer test data is not installed";
    test::TempFolder root;
    GPULease lease;
    auto engine = std::make_shared<QwenEngine>(lease);
    auto setup = std::make_shared<ModelSetupModel>(test::installedSpeechFiles(tiny, root.path()), engine);

    // The application prepares the setup at start; a later unload leaves the next dictation to load.
    int readies = 0;
    setup->prepare(
        false, [&] { ++readies; }, [](const SpeechFailure&) {});
    ASSERT_TRUE(test::waitUntil([&] { return !setup->busy(); }, 60s));
    ASSERT_EQ(readies, 1) << setup->failure().toStdString();
    ASSERT_TRUE(engine->unload());
    setup->setStage(ModelSetupModel::unloadedStage);

    const QString spoken = root.filePath("spoken.wav");
    QProcess espeak;
    espeak.start("espeak-ng", {"-w", spoken, "-s", "140", "Um, send the report tonight."});
    ASSERT_TRUE(espeak.waitForFinished(30000) && espeak.exitCode() == 0);

    TranscriptionPipeline pipeline(setup);
    const QList<Hint> hints{{QStringLiteral("Slack"), Hint::Kind::term}};
    std::optional<std::expected<RecognizedSpeech, TranscriptionFailure>> recognized;
    ASSERT_TRUE(test::runTask(pipeline.recognize(spoken, {Language::english}, hints, {}), recognized, 120s).finished);
    ASSERT_TRUE(recognized->has_value())
        << std::get<TranscriptionError>(recognized->error()).errorDescription().toStdString();
    EXPECT_GT((*recognized)->loadWait, 0);
    EXPECT_EQ((*recognized)->language, Language::english);

    std::optional<CleanedTranscript> cleaned;
    int cleaning = 0;
    const QString text = (*recognized)->text;
    ASSERT_TRUE(test::runTask(
                    pipeline.clean(text, Language::english, {std::make_shared<SimpleCleaner>(), std::nullopt, nullptr},
                                   [&cleaning] { ++cleaning; }),
                    cleaned, 30s)
                    .finished);
    EXPECT_EQ(cleaning, text.isEmpty() ? 0 : 1);
    EXPECT_EQ(cleaned->steps, (std::vector<CleanupStep>{CleanupStep::simple}));
    EXPECT_EQ(cleaned->text, TranscriptCleanup::removingFillers(text, LanguageRules(Language::english)));
}

}  // namespace
}  // namespace quillora
