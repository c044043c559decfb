#include "flow_fixture.h"

namespace quillora::test {
namespace {

class LivePreviewTest : public FlowFixture {
public:
    void record() {
        model->begin(environment(), clock.now());
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
    }
    static std::expected<Recognition, SpeechFailure> decoded(QString text, QString language, double certainty) {
        return Recognition{std::move(text), 0.3, Language{std::move(language)}, certainty, std::nullopt};
    }
};

TEST_F(LivePreviewTest, NoPreviewBeforeTwoSecondsOrWithoutSpeech) {
    record();
    seams.capture->tick(1.9, true);
    seams.capture->tick(4.0, false);
    EXPECT_FALSE(model->hasPreviewTask());
    EXPECT_EQ(seams.capture->snapshots, 0);
    EXPECT_TRUE(seams.speech->previewLanguages.isEmpty());
    model->cancel(DictationNote::Reason::Kind::cancelled);
}

TEST_F(LivePreviewTest, OnlyTheNewestDueSliceIsDecodedNext) {
    seams.speech->previewGate = std::make_shared<Gate>();
    seams.speech->previews.push_back(decoded("one", "en", 1));
    seams.speech->previews.push_back(decoded("three", "en", 1));
    record();
    seams.capture->tick(2.0, true);
    ASSERT_TRUE(model->hasPreviewTask());
    seams.capture->tick(4.0, true);
    seams.capture->tick(6.0, true);
    EXPECT_EQ(model->previews().pending()->revision, 3u);
    seams.speech->previewGate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->hasPreviewTask(); }, 2000));
    EXPECT_EQ(seams.speech->previewLanguages.size(), 2);
    EXPECT_EQ(seams.speech->previewOverlaps, 0);
    EXPECT_EQ(model->presenter().presentation().previewRevision(), 3u);
    EXPECT_EQ(model->presenter().presentation().transcript(), QStringLiteral("three"));
    model->cancel(DictationNote::Reason::Kind::cancelled);
}

TEST_F(LivePreviewTest, ASureLanguageSettlesThePreviewAndAnUnsureOneDoesNot) {
    defaults->set(QStringLiteral("Languages"), QStringList{QStringLiteral("en"), QStringLiteral("ru")});
    for (const double certainty : {0.94, 0.96}) {
        SCOPED_TRACE(certainty);
        remake();
        seams.speech->previews.push_back(decoded("privet", "ru", certainty));
        seams.speech->previews.push_back(decoded("privet", "ru", certainty));
        record();
        seams.capture->tick(2.0, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->hasPreviewTask(); }, 2000));
        seams.capture->tick(4.0, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->hasPreviewTask(); }, 2000));
        ASSERT_EQ(seams.speech->previewLanguages.size(), 2);
        EXPECT_EQ(seams.speech->previewLanguages[0].size(), 2);
        if (certainty >= 0.95) {
            EXPECT_EQ(seams.speech->previewLanguages[1], QList<Language>{Language{QStringLiteral("ru")}});
            EXPECT_TRUE(model->presenter().presentation().showsLanguage());
        } else {
            EXPECT_EQ(seams.speech->previewLanguages[1].size(), 2);
        }
        model->cancel(DictationNote::Reason::Kind::cancelled);
        settle();
    }
}

TEST_F(LivePreviewTest, TheFinalDecodeWaitsForThePreviewAndLateDraftsAreDropped) {
    seams.speech->previewGate = std::make_shared<Gate>();
    seams.speech->previews.push_back(decoded("draft", "en", 1));
    record();
    seams.capture->tick(2.5, true);
    ASSERT_TRUE(model->hasPreviewTask());
    EXPECT_FALSE(seams.speech->previewStop.stop_requested());
    model->finish();
    // The release asks the decode in flight to stop at its next step, and the final decode
    // still waits until it has returned.
    EXPECT_TRUE(seams.speech->previewStop.stop_requested());
    QTest::qWait(20);
    EXPECT_EQ(seams.speech->transcribes, 0);
    seams.speech->previewGate->open();
    settle();
    EXPECT_EQ(seams.speech->transcribes, 1);
    EXPECT_EQ(seams.speech->transcribeDuringPreview, 0);
    // The preview's draft arrived after the release: the capsule never showed it.
    EXPECT_NE(model->presenter().latestText(), QStringLiteral("draft"));
}

TEST_F(LivePreviewTest, AFailedDecodeMarksOnlyTheRevisionStillShown) {
    record();
    seams.capture->tick(2.0, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->hasPreviewTask(); }, 2000));
    EXPECT_TRUE(model->presenter().presentation().previewUnavailable());
    model->cancel(DictationNote::Reason::Kind::cancelled);
}

}  // namespace
}  // namespace quillora::test
