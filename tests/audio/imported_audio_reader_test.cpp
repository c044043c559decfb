#include "audio/imported_audio_reader.h"

#include "audio/recording_format.h"
#include "support/temp_folder.h"
#include "support/wav_probe.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// TMPDIR pointing nowhere while a test runs.
class NoTemporaryFolder {
public:
    explicit NoTemporaryFolder(const QString& nowhere) : m_saved(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(nowhere));
    }
    ~NoTemporaryFolder() {
        if (m_saved.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_saved);
    }

private:
    QByteArray m_saved;
};

// A recording is read as it is stored, whole or in pieces, and any other file through the import's
// decoding in memory: neither needs the temporary folder, which may be full or missing.
TEST(ImportedAudioReader, ReadsRecordingsAndOtherFilesWithoutTheTemporaryFolder) {
    test::TempFolder folder;
    const QString recording = folder.filePath("recording.wav");
    const QString stereo = folder.filePath("tone-44k-stereo.flac");
    std::vector<float> written(16000 * 3);
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = 0.5f * std::sin(float(i) * 0.0173f);
    {
        auto file = RecordingFile::create(recording);
        ASSERT_TRUE(file) << file.error().toStdString();
        ASSERT_TRUE(file->write(std::span<const float>(written)));
    }
    ASSERT_TRUE(run("sox", {"-n", "-r", "44100", "-c", "2", stereo, "synth", "2", "sine", "440"}));
    const NoTemporaryFolder nowhere(folder.filePath("missing"));

    ImportedAudioReader reader;
    const auto whole = reader.read(recording.toStdString(), 16000);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(*whole, RecordingFormat::stored(written));
    const auto stream = reader.open(recording.toStdString(), 16000);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_EQ((*stream)->size(), std::int64_t(written.size()));
    std::vector<float> piece(1000);
    const auto read = (*stream)->read(40000, piece);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, 1000u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole->begin() + 40000));
    const auto tail = (*stream)->read(47500, piece);
    ASSERT_TRUE(tail);
    EXPECT_EQ(*tail, 500u);

    for (const bool inPieces : {false, true}) {
        SCOPED_TRACE(inPieces);
        std::int64_t samples = 0;
        if (inPieces) {
            const auto decoded = reader.open(stereo.toStdString(), 16000);
            ASSERT_TRUE(decoded) << decoded.error();
            samples = (*decoded)->size();
        } else {
            const auto decoded = reader.read(stereo.toStdString(), 16000);
            ASSERT_TRUE(decoded) << decoded.error();
            samples = std::int64_t(decoded->size());
        }
        EXPECT_NEAR(double(samples) / 16000.0, 2.0, 0.01);
    }
}

// What the reading of earlier versions left behind is removed, and nothing else: no other name, no
// folder holding anything more, no link.
TEST(ImportedAudioReader, RemovesOnlyTheCopiesEarlierReadingLeftInTheTemporaryFolder) {
    test::TempFolder temporary;
    test::TempFolder elsewhere;
    const QDir root(temporary.path());
    const auto make = [&](const QString& folder, const QStringList& files) {
        EXPECT_TRUE(root.mkpath(folder));
        for (const QString& name : files) {
            QFile file(root.filePath(folder + "/" + name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("RIFF");
        }
    };
    make("Quillora-a1B2c3", {"audio.wav"});
    make("Quillora-x9Y8z7", {});
    make("Quillora-kept01", {"audio.wav", "notes.txt"});
    make("Quillora-kept02", {"other.wav"});
    make("Quillora-long-name", {"audio.wav"});
    make("quillora-lower1", {"audio.wav"});
    EXPECT_TRUE(QDir(elsewhere.path()).mkpath("target"));
    QFile target(elsewhere.filePath("target/audio.wav"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    ASSERT_TRUE(QFile::link(elsewhere.filePath("target"), root.filePath("Quillora-link01")));
    make("Quillora-file01", {});
    ASSERT_TRUE(root.rmdir("Quillora-file01"));
    QFile plain(root.filePath("Quillora-file01"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    EXPECT_EQ(ImportedAudioReader::removeLeftovers(temporary.path()), 2);
    EXPECT_FALSE(root.exists("Quillora-a1B2c3"));
    EXPECT_FALSE(root.exists("Quillora-x9Y8z7"));
    for (const char* kept : {"Quillora-kept01/audio.wav", "Quillora-kept01/notes.txt", "Quillora-kept02/other.wav",
                             "Quillora-long-name/audio.wav", "quillora-lower1/audio.wav", "Quillora-file01"})
        EXPECT_TRUE(root.exists(kept)) << kept;
    EXPECT_TRUE(QFileInfo(root.filePath("Quillora-link01")).isSymLink());
    EXPECT_TRUE(QFile::exists(elsewhere.filePath("target/audio.wav")));
    EXPECT_EQ(ImportedAudioReader::removeLeftovers(temporary.filePath("missing")), 0);
}

}  // namespace
