// Recognition on the real released weights, when a machine has them: QUILLORA_SPEECH_MODEL names
// the speech model's revision folder, QUILLORA_ARMENIAN_ADAPTER the adapter's.

#include "speech/qwen_engine.h"
#include "support/async_test.h"
#include "support/spoken_recording.h"
#include "support/temp_folder.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace quillora;

namespace {

template <typename T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    EXPECT_TRUE(quillora::test::runTask(std::move(task), result, std::chrono::seconds(300)).finished);
    return result ? std::move(*result) : T(std::unexpected(SpeechError(EngineError::busy)));
}

QString words(const QString& text) {
    return text.toLower().remove(QRegularExpression(QStringLiteral("[^\\w\\s]"))).simplified();
}

}  // namespace

TEST(RealSpeechModel, RecognisesSpokenHelloWorldInEnglish) {
    const QString folder = qEnvironmentVariable("QUILLORA_SPEECH_MODEL");
    if (folder.isEmpty()) GTEST_SKIP() << "QUILLORA_SPEECH_MODEL names no model folder";
    quillora::test::TempFolder files;
    const QString spoken = files.filePath("hello.wav");
    ASSERT_TRUE(quillora::test::writeSpokenRecording(spoken, QStringLiteral("Hello world.")));
    GPULease lease;
    QwenEngine engine(lease);
    const auto loaded = await(engine.load(folder));
    ASSERT_TRUE(loaded.has_value()) << errorDescription(loaded.error()).toStdString();

    const auto heard = await(engine.transcribe(spoken, {}, {Language::english}));
    ASSERT_TRUE(heard.has_value()) << errorDescription(heard.error()).toStdString();
    EXPECT_EQ(words(heard->text).toStdString(), "hello world");
    EXPECT_EQ(heard->language, Language::english);

    const QString adapter = qEnvironmentVariable("QUILLORA_ARMENIAN_ADAPTER");
    if (adapter.isEmpty()) return;
    // English is the base model's again once the adapter is taken out.
    const auto attached = await(engine.attachAdapter(Language::armenian, adapter));
    ASSERT_TRUE(attached.has_value()) << errorDescription(attached.error()).toStdString();
    EXPECT_TRUE(engine.recognizes(Language::armenian, adapter));
    engine.removeAdapter();
    const auto again = await(engine.transcribe(spoken, {}, {Language::english}));
    ASSERT_TRUE(again.has_value()) << errorDescription(again.error()).toStdString();
    EXPECT_EQ(words(again->text).toStdString(), "hello world");
}
