#include "flow_fixture.h"
#include "kit/cleanup/cleanup_prompt.h"
#include "kit/cleanup/cleanup_strategy.h"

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

struct RunAheadCase {
    const char* name;
    CleanupStrategy cleanup;
    bool runsAhead;
};

class CleanupRunAheadTest : public LivePreviewTest, public ::testing::WithParamInterface<RunAheadCase> {
public:
    void useCleanup(CleanupStrategy cleanup) {
        defaults->set(CleanupStrategies::key, rawValue(cleanup));
        remake();
        seams.speech->text = QStringLiteral("well i think so we should go");
    }
};

TEST_P(CleanupRunAheadTest, TheLocalModelsCleanupGetsThePreviewsDraftAndPastesTheSameText) {
    const RunAheadCase& c = GetParam();
    // A dictation too short for a preview: nothing to run ahead with.
    useCleanup(c.cleanup);
    dictate();
    ASSERT_TRUE(seams.insertion->lastPasted());
    const QString plain = *seams.insertion->lastPasted();
    EXPECT_TRUE(seams.textModel->drafted.isEmpty());

    useCleanup(c.cleanup);
    seams.speech->previews.push_back(decoded("well i think so", "en", 1));
    seams.capture->seconds = 3.0;
    record();
    seams.capture->tick(2.0, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->hasPreviewTask(); }, 2000));
    if (c.runsAhead) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !seams.textModel->drafted.isEmpty(); }, 2000));
    }
    QTest::qWait(20);
    clock.advance(3.0);
    model->finish();
    settle();
    ASSERT_TRUE(seams.insertion->lastPasted());
    EXPECT_EQ(*seams.insertion->lastPasted(), plain);
    if (!c.runsAhead) {
        EXPECT_TRUE(seams.textModel->drafted.isEmpty());
        return;
    }
    ASSERT_EQ(seams.textModel->drafted.size(), 1);
    ASSERT_EQ(seams.textModel->completed.size(), 1);
    const auto& drafted = seams.textModel->drafted.front();
    const auto& completed = seams.textModel->completed.front();
    EXPECT_EQ(drafted.instructions, completed.instructions);
    EXPECT_EQ(drafted.examples, completed.examples);
    EXPECT_EQ(drafted.input, CleanupPrompt::wrap(QStringLiteral("well i think so")));
    EXPECT_EQ(completed.input, CleanupPrompt::wrap(QStringLiteral("well i think so we should go")));
}

INSTANTIATE_TEST_SUITE_P(Strategies, CleanupRunAheadTest,
                         ::testing::Values(RunAheadCase{"off", CleanupStrategy::off, false},
                                           RunAheadCase{"simple", CleanupStrategy::simple, false},
                                           RunAheadCase{"localModel", CleanupStrategy::localModel, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CleanupRunAheadTest, OneRunAheadAtATimeWithTheNewestDraftAndTheReleaseStopsIt) {
    useCleanup(CleanupStrategy::localModel);
    seams.capture->seconds = 9.0;
    seams.textModel->draftGate = std::make_shared<Gate>();
    for (const char* text : {"one", "two", "three"}) seams.speech->previews.push_back(decoded(text, "en", 1));
    record();
    for (const double at : {2.0, 4.0, 6.0}) {
        seams.capture->tick(at, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->hasPreviewTask(); }, 2000));
    }
    // The first draft still runs; the later ones wait, and only the newest will follow it.
    ASSERT_EQ(seams.textModel->drafted.size(), 1);
    EXPECT_EQ(seams.textModel->drafted.back().input, CleanupPrompt::wrap(QStringLiteral("one")));
    const auto gate = std::exchange(seams.textModel->draftGate, nullptr);
    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seams.textModel->drafted.size() == 2; }, 2000));
    EXPECT_EQ(seams.textModel->drafted.back().input, CleanupPrompt::wrap(QStringLiteral("three")));
    EXPECT_EQ(seams.textModel->draftOverlaps, 0);

    // A run-ahead still going at the release is asked to stop, and the release does not wait for it.
    seams.textModel->draftGate = std::make_shared<Gate>();
    seams.speech->previews.push_back(decoded("four", "en", 1));
    seams.capture->tick(8.0, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seams.textModel->drafted.size() == 3; }, 2000));
    EXPECT_FALSE(seams.textModel->draftStop.stop_requested());
    clock.advance(9.0);
    model->finish();
    EXPECT_TRUE(seams.textModel->draftStop.stop_requested());
    ASSERT_TRUE(QTest::qWaitFor([&] { return seams.insertion->lastPasted().has_value(); }, 2000));
    EXPECT_EQ(seams.textModel->draftsRunning, 1);
    seams.textModel->draftGate->open();
    settle();
    EXPECT_EQ(seams.textModel->drafted.size(), 3);
}

}  // namespace
}  // namespace quillora::test
