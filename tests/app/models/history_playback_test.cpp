#include "foundation/uuid_text.h"
#include "history_model_fixture.h"
#include "support/pulse_suite.h"

#include <QCoreApplication>
#include <QRandomGenerator>

namespace quillora {
namespace {

using test::Row;

class HistoryPlaybackTest : public test::PulseSuite {
protected:
    static void SetUpTestSuite() {
        test::pinTimeZone();
        PulseSuite::SetUpTestSuite();
    }

    // Rows with a spoken recording each, and one without.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PulseSuite::SetUp());
        rows = {{.timestamp = test::berlin(2026, 4, 1, 10), .transcript = QStringLiteral("Hello.")},
                {.timestamp = test::berlin(2026, 4, 1, 9), .transcript = QStringLiteral("A longer one.")},
                {.timestamp = test::berlin(2026, 4, 1, 8), .transcript = QString()}};
        test::writeStore(folder.path(), rows);
        model = std::make_unique<HistoryModel>(folder.path());
        ASSERT_TRUE(test::writeSpokenRecording(model->store()->audioURL(rows[0].id), "Hello."));
        ASSERT_TRUE(test::writeSpokenRecording(model->store()->audioURL(rows[1].id),
                                               "This is a longer recording that takes a few seconds to play."));
    }

    [[nodiscard]] HistoryEntryPtr entry(int index) const {
        return model->store()->entry(rows[std::size_t(index)].id).value();
    }

    test::TempFolder folder;
    std::vector<Row> rows;
    std::unique_ptr<HistoryModel> model;
};

TEST_F(HistoryPlaybackTest, PlaysARecordingAndClearsThePlayingRowAtItsNaturalEnd) {
    test::ModelSpies spies(*model);
    ASSERT_TRUE(model->play(*entry(0)));
    EXPECT_EQ(model->playingID(), rows[0].id);
    EXPECT_EQ(spies.count("playingID"), 1);
    EXPECT_TRUE(model->actions(*entry(0), false, true).isPlaying);
    ASSERT_TRUE(eventually([&] { return model->playingID().isNull(); }, 10000));
    EXPECT_EQ(spies.fired(), (std::map<std::string, int>{{"playingID", 2}}));
}

// Delivers the end report of one player only after another row was started, as when the user
// presses Listen on a second row just as the first ends.
class LateReport : public QObject {
public:
    LateReport(HistoryModel& model, HistoryEntryPtr next) : m_model(model), m_next(std::move(next)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_played && event->type() == QEvent::MetaCall && watched->parent() == &m_model) {
            m_played = true;
            EXPECT_TRUE(m_model.play(*m_next));
        }
        return false;
    }
    bool played() const { return m_played; }

private:
    HistoryModel& m_model;
    HistoryEntryPtr m_next;
    bool m_played = false;
};

TEST_F(HistoryPlaybackTest, ALateEndReportOfAReplacedPlayerIsIgnored) {
    LateReport late(*model, entry(1));
    QCoreApplication::instance()->installEventFilter(&late);
    ASSERT_TRUE(model->play(*entry(0)));
    ASSERT_TRUE(eventually([&] { return late.played(); }, 10000));
    QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&late);
    EXPECT_EQ(model->playingID(), rows[1].id);
    EXPECT_FALSE(eventually([&] { return model->playingID().isNull(); }, 500));
}

TEST_F(HistoryPlaybackTest, PlayingARowThenAnotherReplacesThePlayerAndTheSameRowTwiceStops) {
    ASSERT_TRUE(model->play(*entry(1)));
    ASSERT_TRUE(model->play(*entry(0)));
    EXPECT_EQ(model->playingID(), rows[0].id);
    ASSERT_TRUE(model->play(*entry(0)));
    EXPECT_TRUE(model->playingID().isNull());
    // The stopped player reports nothing afterwards.
    ASSERT_TRUE(model->play(*entry(1)));
    EXPECT_FALSE(eventually([&] { return model->playingID().isNull(); }, 1500));
    model->stopPlayback();
    EXPECT_TRUE(model->playingID().isNull());
    model->stopPlayback();
}

TEST_F(HistoryPlaybackTest, AMissingOrBrokenRecordingFailsWhenThePlayerIsMade) {
    auto missing = entry(2);
    auto failed = model->play(*missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, PlaybackError::Code::unreadable);
    EXPECT_FALSE(failed.error().errorDescription().isEmpty());

    QByteArray noise(8192, '\0');
    QRandomGenerator generator(11);
    for (auto& byte : noise) byte = char(generator.bounded(256));
    test::writeFile(model->store()->audioURL(missing->id()), noise);
    failed = model->play(*missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, PlaybackError::Code::unreadable);
    EXPECT_TRUE(model->playingID().isNull());
    EXPECT_TRUE(model->error().isNull());  // the caller reports it
}

TEST_F(HistoryPlaybackTest, ClosingStopsPlaybackAndAClosedModelCannotPlay) {
    auto first = entry(0);
    ASSERT_TRUE(model->play(*entry(1)));
    model->close();
    EXPECT_TRUE(model->playingID().isNull());
    auto failed = model->play(*first);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), PlaybackError::unavailable());
    EXPECT_EQ(failed.error().errorDescription(), "Dictations isn’t open, so nothing can be kept there.");
    EXPECT_FALSE(model->recordingURL(first->id()));
    EXPECT_FALSE(model->actions(*first, false, true).canListen);
}

TEST_F(HistoryPlaybackTest, TheRecordingAddressIsGivenOnlyWhenTheFileExists) {
    EXPECT_EQ(model->recordingURL(rows[0].id),
              QUrl::fromLocalFile(model->store()->audioDirectory() + "/" + uuidText(rows[0].id) + ".wav"));
    EXPECT_FALSE(model->recordingURL(rows[2].id));
}

TEST_F(HistoryPlaybackTest, RowActionsFollowAudioBusynessPlaybackAndTheTranscript) {
    const auto idle = model->actions(*entry(0), false, true);
    EXPECT_EQ(idle, (HistoryActions{.canCopy = true, .canListen = true, .canRetry = true, .isPlaying = false}));
    EXPECT_FALSE(model->actions(*entry(0), false, false).canRetry);

    ASSERT_TRUE(model->play(*entry(1)));
    // Busy: only the playing row keeps Listen.
    EXPECT_EQ(model->actions(*entry(0), true, true),
              (HistoryActions{.canCopy = true, .canListen = false, .canRetry = false, .isPlaying = false}));
    EXPECT_EQ(model->actions(*entry(1), true, true),
              (HistoryActions{.canCopy = true, .canListen = true, .canRetry = false, .isPlaying = true}));
    // No transcript and no recording: nothing to copy, hear or retry.
    EXPECT_EQ(model->actions(*entry(2), false, true), HistoryActions{});
}

// Without a sound server the opened file can't start playing. Run in a fresh process, because the
// sound library keeps its first connection for the life of the process.
TEST(HistoryPlaybackWithoutSoundServer, FailsWithTheCorruptFileError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempFolder folder;
    const Row row{.timestamp = test::berlin(2026, 4, 1, 10)};
    test::writeStore(folder.path(), {row});
    test::writeFile(folder.filePath("client.conf"), "autospawn = no\n");
    EXPECT_EXIT(
        {
            qputenv("PULSE_SERVER", ("unix:" + folder.filePath("nobody-listens")).toUtf8());
            qputenv("PULSE_CLIENTCONFIG", folder.filePath("client.conf").toUtf8());
            HistoryModel model(folder.path());
            const bool written = test::writeSpokenRecording(model.store()->audioURL(row.id), "Hello.");
            auto played = model.play(*model.store()->entry(row.id).value());
            const bool corrupt = !played && played.error() == PlaybackError::corruptFile() &&
                                 played.error().errorDescription() ==
                                     "The file couldn’t be opened because it isn’t in the correct format.";
            std::_Exit(written && corrupt && model.playingID().isNull() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillora
