#include "kit/history/history_store.h"
#include "kit/history/transcription_queue.h"
#include "kit/recognition/sparse_transcript.h"
#include "small_model.h"
#include "speech/model_setup_model.h"
#include "speech/qwen_engine.h"
#include "support/async_test.h"
#include "support/spoken_recording.h"
#include "support/temp_folder.h"
#include "tiny_asr_model.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// About three minutes of espeak-ng's speech, sentences with pauses between them.
QString longSpeech() {
    const QStringList sentences{
        QStringLiteral("The morning train leaves the station at seven, and the next one an hour later."),
        QStringLiteral("Please bring the quarterly report and the notes from the last meeting."),
        QStringLiteral("We will review the budget, the schedule and the open questions in that order."),
        QStringLiteral("After lunch the team walks to the river and back before the afternoon session."),
    };
    QStringList text;
    for (int i = 0; i < 12; ++i) text << sentences;
    return text.join(u' ');
}

// A queued recording of three minutes on the real speech setup with the tiny model: transcribed part
// by part, paused between parts and resumed after the last saved one. The tiny model's words mean
// nothing; what counts is that every part runs through and lands in the entry.
TEST(TranscriptionQueueOnATinyModel, TranscribesAThreeMinuteRecordingInPartsAcrossAPause) {
    const auto tiny = ml::test::sharedTinyAsrModel("speech-queue");
    if (tiny.empty()) GTEST_SKIP() << "the tokenizer test data is not installed";
    test::TempFolder root;
    GPULease lease;
    auto engine = std::make_shared<QwenEngine>(lease);
    auto setup = std::make_shared<ModelSetupModel>(test::installedSpeechFiles(tiny, root.path()), engine);
    setup->prepare(
        false, [] {}, [](const SpeechFailure&) {});
    ASSERT_TRUE(test::waitUntil([&] { return !setup->busy(); }, 120s));
    ASSERT_TRUE(setup->ready()) << setup->failure().toStdString();

    auto opened = HistoryStore::open(root.filePath(QStringLiteral("Quillora")));
    ASSERT_TRUE(opened.has_value());
    auto store = std::move(*opened);
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(test::writeSpokenRecording(store->audioURL(id), longSpeech()));
    const double seconds = double(QFileInfo(store->audioURL(id)).size() - 44) / 2 / 16000;
    ASSERT_GT(seconds, 150) << "espeak-ng spoke for " << seconds << " s only";
    {
        auto entry = store->create(id, HistoryKind::recording);
        ASSERT_TRUE(entry.has_value());
        (*entry)->setDuration(seconds);
        (*entry)->setState(DictationStatus::queued);
        ASSERT_TRUE(store->save().has_value());
    }

    int jobs = 0;
    int released = 0;
    TranscriptionQueue queue([&] { return store.get(); }, TranscriptionPipeline(setup),
                             [&](const HistoryEntry&) {
                                 ++jobs;
                                 TranscriptionJob job;
                                 job.languages = {Language::english};
                                 job.release = [&] { ++released; };
                                 return job;
                             },
                             [] { return true; });
    const auto entry = [&] { return *store->entry(id); };

    queue.resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !entry()->segments().empty(); }, 300'000));
    queue.pause();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !queue.isRunning(); }, 300'000));
    const auto saved = entry()->segments();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(entry()->state(), DictationStatus::queued);
    EXPECT_LT(saved.back().end, seconds - 1) << "the pause came too late to test a resumption";

    queue.resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !queue.isRunning() && jobs == 2; }, 600'000));
    const auto done = entry();
    EXPECT_EQ(done->state(), DictationStatus::transcribed) << done->detail().toStdString();
    const auto segments = done->segments();
    ASSERT_GE(segments.size(), 3u);
    // The parts saved before the pause stay, and the run after it begins where they end.
    for (std::size_t i = 0; i < saved.size(); ++i) EXPECT_EQ(segments[i], saved[i]) << i;
    for (std::size_t i = 1; i < segments.size(); ++i) {
        EXPECT_GE(segments[i].start, segments[i - 1].end - 1e-9) << i;
        EXPECT_LE(segments[i].end - segments[i].start, 60 + 1e-6) << i;
    }
    EXPECT_NEAR(segments.back().end, seconds, 1.0);
    QStringList texts;
    for (const auto& segment : segments)
        if (!segment.text.isEmpty()) texts << segment.text;
    EXPECT_EQ(done->transcript(), SparseTranscript::joined(texts));
    EXPECT_EQ(released, 2);
}

}  // namespace
}  // namespace quillora
