#include "app/flow/recording_state.h"

#include "app/flow/dictation_services.h"
#include "support/flow_seams.h"

#include <QTest>

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

DictationSettings settings(CleanupStrategy cleanup, std::optional<LayoutKind> layout = std::nullopt,
                           QString instructions = {}) {
    DictationSettings made;
    made.cleanup = cleanup;
    made.layout = layout;
    made.instructions = std::move(instructions);
    return made;
}

TEST(DictationCleanup, StepsAndThePinFollowTheSettingsKey) {
    auto model = std::make_shared<ScriptedCompleting>();
    DictationCleanup cleanup;

    cleanup.prepare(settings(CleanupStrategy::off), model);
    EXPECT_FALSE(cleanup.cleaner);
    EXPECT_FALSE(cleanup.layout);
    EXPECT_FALSE(cleanup.pin);

    cleanup.prepare(settings(CleanupStrategy::simple, LayoutKind::email), model);
    ASSERT_TRUE(cleanup.cleaner);
    EXPECT_EQ(cleanup.cleaner->step(), CleanupStep::simple);
    EXPECT_TRUE(cleanup.layout);
    EXPECT_TRUE(cleanup.pin);
    EXPECT_EQ(model->pins, 1);

    cleanup.prepare(settings(CleanupStrategy::localModel, std::nullopt, QStringLiteral("a")), model);
    const auto first = cleanup.cleaner;
    ASSERT_TRUE(cleanup.preparing);
    const std::stop_token warmUp = cleanup.preparing->get_token();
    cleanup.prepare(settings(CleanupStrategy::localModel, std::nullopt, QStringLiteral("a")), model);
    EXPECT_EQ(cleanup.cleaner, first);
    cleanup.prepare(settings(CleanupStrategy::localModel, std::nullopt, QStringLiteral("b")), model);
    EXPECT_NE(cleanup.cleaner, first);
    EXPECT_TRUE(warmUp.stop_requested());
    EXPECT_EQ(model->pins, 1);

    cleanup.prepare(settings(CleanupStrategy::off), model);
    EXPECT_FALSE(cleanup.pin);
    EXPECT_EQ(model->released, 1);
}

TEST(RecordingState, WorkTrackedAfterTheEndIsCancelledAtOnce) {
    RecordingState state(DictationEnvironment{}, nullptr, std::nullopt, 0);
    EXPECT_FALSE(state.isRetry);
    EXPECT_TRUE(std::holds_alternative<PasteUnavailable>(state.destination));
    int cancelled = 0;
    state.track([&] { ++cancelled; });
    state.cancelWork();
    EXPECT_EQ(cancelled, 1);
    state.track([&] { ++cancelled; });
    EXPECT_EQ(cancelled, 2);
    state.close();
    EXPECT_EQ(cancelled, 2);

    auto entry = std::make_shared<HistoryEntry>(QUuid::createUuid(), QDateTime::currentDateTime(), 0.0, QString(),
                                                QStringLiteral("pasteSent"), QString());
    RecordingState retry(DictationEnvironment{}, entry, std::nullopt, 0);
    EXPECT_TRUE(retry.isRetry);
    EXPECT_EQ(std::get<PasteUnavailable>(retry.destination), PasteUnavailable::unasked());
}

TEST(CaptureActivity, ActivitiesCompareByCaseAndId) {
    const QUuid a = QUuid::createUuid();
    EXPECT_NE(CaptureActivity::dictation(a), CaptureActivity::dictation(QUuid::createUuid()));
    EXPECT_EQ(CaptureActivity::idle(), CaptureActivity::idle());
    EXPECT_NE(CaptureActivity::dictation(a), CaptureActivity::practice(a));
}

TEST(RunningApps, AnUnknownApplicationIsNamedByItsIdentifier) {
    RunningApps apps;
    EXPECT_EQ(apps.name(QStringLiteral("org.example.NotRunning")), QStringLiteral("org.example.NotRunning"));
}

}  // namespace
}  // namespace quillora::test
