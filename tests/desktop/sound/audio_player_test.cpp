#include "desktop/sound/audio_player.h"

#include "support/pulse_suite.h"
#include "support/spoken_recording.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <vector>

namespace quillora {
namespace {

struct Report {
    QUrl url;
    bool decodeError = false;
    QString error;
};

class RecordingDelegate : public AudioPlayerDelegate {
public:
    void audioPlayerDidFinishPlaying(AudioPlayer& player, bool) override {
        reports.push_back({player.url(), false, {}});
    }
    void audioPlayerDecodeErrorDidOccur(AudioPlayer& player, const QString& error) override {
        reports.push_back({player.url(), true, error});
    }
    std::vector<Report> reports;
};

class AudioPlayerTest : public test::PulseSuite {
protected:
    QString spoken(const QString& name, const QString& text) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(test::writeSpokenRecording(path, text));
        return path;
    }
    test::TempFolder folder;
};

TEST_F(AudioPlayerTest, PlaysARecordingToItsEndAndReportsOnceWithItsAddress) {
    const QString path = spoken("short.wav", "Hello there.");
    auto player = AudioPlayer::open(path);
    ASSERT_TRUE(player) << player.error().toStdString();
    EXPECT_EQ((*player)->url(), QUrl::fromLocalFile(path));
    EXPECT_GT((*player)->duration(), 0.3);
    RecordingDelegate delegate;
    (*player)->setDelegate(&delegate);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE((*player)->play());
    EXPECT_TRUE((*player)->isPlaying());
    ASSERT_TRUE(eventually([&] { return !delegate.reports.empty(); }, 10000));
    // The null sink plays at real pace, so the end comes no sooner than the sound lasts.
    EXPECT_GE(clock.elapsed(), qint64((*player)->duration() * 1000) - 300);
    EXPECT_FALSE(delegate.reports.front().decodeError);
    EXPECT_EQ(delegate.reports.front().url, QUrl::fromLocalFile(path));
    EXPECT_FALSE(eventually([&] { return delegate.reports.size() > 1; }, 300));
}

TEST_F(AudioPlayerTest, StoppingBeforeTheEndReportsNothing) {
    auto player = AudioPlayer::open(spoken("long.wav", "This sentence takes a few seconds to say out loud."));
    ASSERT_TRUE(player);
    RecordingDelegate delegate;
    (*player)->setDelegate(&delegate);
    ASSERT_TRUE((*player)->play());
    EXPECT_FALSE(eventually([&] { return !delegate.reports.empty(); }, 300));
    (*player)->stop();
    EXPECT_FALSE((*player)->isPlaying());
    EXPECT_FALSE(eventually([&] { return !delegate.reports.empty(); }, 500));
}

TEST_F(AudioPlayerTest, AMissingOrNonSoundFileFailsWhenThePlayerIsMade) {
    QByteArray noise(4096, '\0');
    QRandomGenerator generator(7);
    for (auto& byte : noise) byte = char(generator.bounded(256));
    test::writeFile(folder.filePath("noise.wav"), noise);

    for (const QString& name : {QStringLiteral("missing.wav"), QStringLiteral("noise.wav")}) {
        auto player = AudioPlayer::open(folder.filePath(name));
        ASSERT_FALSE(player) << name.toStdString();
        EXPECT_FALSE(player.error().isEmpty()) << name.toStdString();
    }
}

// Without a sound server the output can't start. Run in a fresh process, because the sound
// library keeps its first connection for the life of the process.
TEST(AudioPlayerWithoutSoundServer, AnswersThatPlayingDidNotStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempFolder folder;
    const QString path = folder.filePath("short.wav");
    ASSERT_TRUE(test::writeSpokenRecording(path, "Hello."));
    test::writeFile(folder.filePath("client.conf"), "autospawn = no\n");
    EXPECT_EXIT(
        {
            qputenv("PULSE_SERVER", ("unix:" + folder.filePath("nobody-listens")).toUtf8());
            qputenv("PULSE_CLIENTCONFIG", folder.filePath("client.conf").toUtf8());
            auto player = AudioPlayer::open(path);
            std::_Exit(player && !(*player)->play() && !(*player)->isPlaying() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillora
