#include "audio/imported_audio_reader.h"

#include "support/temp_folder.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace quillora;

namespace {

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

TEST(ImportedAudioReader, GivesTheSpeechModelAStereoFileAsSixteenKilohertzMono) {
    test::TempFolder folder;
    const QString speech = folder.filePath("speech.wav");
    const QString stereo = folder.filePath("speech-44k-stereo.flac");
    ASSERT_TRUE(run("espeak-ng", {"-w", speech, "Reading this file for the speech model."}));
    ASSERT_TRUE(run("sox", {speech, "-r", "44100", "-c", "2", stereo}));
    QProcess probe;
    probe.start("soxi", {"-D", stereo});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const double seconds = probe.readAllStandardOutput().trimmed().toDouble();
    ASSERT_GT(seconds, 1.0);

    ImportedAudioReader reader;
    const auto audio = ml::loadAudio(reader, stereo.toStdString(), 16000);
    ASSERT_TRUE(audio) << audio.error();
    ASSERT_EQ(audio->ndim(), 1);
    EXPECT_NEAR(static_cast<double>(audio->dim(0)) / 16000.0, seconds, 0.01);
    const std::vector<float> samples = audio->toFloats();
    const float peak = std::abs(
        *std::max_element(samples.begin(), samples.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LE(peak, 1.0f);
}

TEST(ImportedAudioReader, ReportsAFileItCannotReadInTheUsersWords) {
    test::TempFolder folder;
    const QString notes = folder.filePath("notes.wav");
    QFile text(notes);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("These are notes, not sound.\n");
    text.close();

    ImportedAudioReader reader;
    for (const QString& path : {notes, folder.filePath("missing.wav")}) {
        const auto audio = ml::loadAudio(reader, path.toStdString(), 16000);
        ASSERT_FALSE(audio) << path.toStdString();
        EXPECT_TRUE(audio.error().starts_with("This file couldn’t be read.")) << audio.error();
    }
}

TEST(ImportedAudioReader, GivesNoSamplesForAFileWithoutSound) {
    test::TempFolder folder;
    const QString movie = folder.filePath("silent-movie.mp4");
    ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                               "-c:v", "mpeg4", movie}));
    ImportedAudioReader reader;
    const auto audio = ml::loadAudio(reader, movie.toStdString(), 16000);
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_EQ(audio->size(), 0u);
}

}  // namespace
