/*
 * Drives the coordinator that decides when the orb's view runs, when it asks for a single frame
 * and what goes into each frame. A fake clock supplies the time, a fake view records pausing and
 * draw requests, and a fake renderer keeps frames along with their completion callbacks. Tests
 * call update() with new inputs, then draw() as the view would, and complete frames by hand. Since
 * nothing completes by itself, the number of frames in flight is under the test's control.
 */
#include "pearl/pearl_coordinator.h"

#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace quillora {
namespace {

// Stands in for the GPU side. An accepted frame stays in flight until completeOne() runs its
// callback, while a refused one is neither recorded nor ever completed.
class FakeRenderer : public PearlFrameRenderer {
public:
    bool encode(const PearlFrame& frame, std::function<void()> completed) override {
        if (failing) return false;
        frames.push_back(frame);
        pending.push_back(std::move(completed));
        return true;
    }
    // Completes the oldest frame first. There must be a pending one, since front() on an empty
    // vector is undefined.
    void completeOne() {
        pending.front()();
        pending.erase(pending.begin());
    }
    std::vector<PearlFrame> frames;
    std::vector<std::function<void()>> pending;
    bool failing = false;
};

class FakeView : public PearlFrameView {
public:
    [[nodiscard]] bool paused() const override { return isPaused; }
    void setPaused(bool paused) override { isPaused = paused; }
    void drawOnce() override { ++drawRequests; }
    bool isPaused = true;
    int drawRequests = 0;
};

class PearlCoordinatorTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so the clock has to stay above the coordinator that
    // takes it. The renderer is declared later still, but exists by the time this body attaches
    // it.
    PearlCoordinatorTest() : coordinator(clock.clock()) { coordinator.attach(renderer); }

    PearlInputs inputs(PearlRenderState activity, bool visible, bool reduced = false) {
        PearlInputs in;
        in.activity = activity;
        // Reads the fixture's features at the moment of the call, so a test can change them after
        // the inputs were handed over.
        in.features = [this] { return features; };
        in.sessionID = session;
        in.visible = visible;
        in.reduced = reduced;
        in.idleMotion = 0;
        return in;
    }
    // Draws frames as the view would: once per request while paused, each completed at once.
    void drawRequested() {
        while (view.drawRequests > 0) {
            // Counted down before drawing, so a request made during draw() is kept and served by
            // the next round.
            --view.drawRequests;
            coordinator.draw(view);
            if (!renderer->pending.empty()) renderer->completeOne();
        }
    }

    test::FakeClock clock;
    PearlCoordinator coordinator;
    std::shared_ptr<FakeRenderer> renderer = std::make_shared<FakeRenderer>();
    FakeView view;
    SpeechFeatures features;
    std::optional<QUuid> session = QUuid::createUuid();
};

TEST_F(PearlCoordinatorTest, TheFirstFrameWaitsForTheVisibilityReport) {
    coordinator.update(view, inputs(PearlRenderState::listening, false));
    coordinator.draw(view);
    // A draw while hidden produces nothing, even though the state is one that animates.
    EXPECT_TRUE(renderer->frames.empty());
    EXPECT_TRUE(view.isPaused);
    coordinator.update(view, inputs(PearlRenderState::listening, true));
    EXPECT_FALSE(view.isPaused);  // a listening orb on screen always animates
    coordinator.draw(view);
    EXPECT_EQ(renderer->frames.size(), 1u);
}

TEST_F(PearlCoordinatorTest, AStallAdvancesTheAnimationByATenthOfASecondOnly) {
    coordinator.update(view, inputs(PearlRenderState::listening, true));
    clock.advance(2);
    coordinator.draw(view);
    // Two seconds have passed but a single step is capped at 0.1 s, so the orb does not jump after
    // a stall. With silence and no idle motion the offset cancels that whole step.
    EXPECT_DOUBLE_EQ(coordinator.animationTime(), 0.1);
    EXPECT_DOUBLE_EQ(renderer->frames.back().time, 0.1);
    EXPECT_NEAR(coordinator.motion().timeOffset, -0.1 * (1 - 0.0), 1e-9);
}

TEST_F(PearlCoordinatorTest, AThirdFrameInFlightIsSkippedUntilOneCompletes) {
    coordinator.update(view, inputs(PearlRenderState::listening, true));
    coordinator.draw(view);
    coordinator.draw(view);
    coordinator.draw(view);
    // At most two frames are in flight. The third draw is dropped, not queued, so it takes another
    // draw after the completion to reach three.
    EXPECT_EQ(renderer->frames.size(), 2u);
    renderer->completeOne();
    coordinator.draw(view);
    EXPECT_EQ(renderer->frames.size(), 3u);
}

TEST_F(PearlCoordinatorTest, ReduceMotionNeverRunsAndDrawsOneStillFramePerChange) {
    coordinator.update(view, inputs(PearlRenderState::listening, true, true));
    EXPECT_TRUE(view.isPaused);
    EXPECT_EQ(view.drawRequests, 1);
    clock.advance(1);
    drawRequested();
    ASSERT_EQ(renderer->frames.size(), 1u);
    // Time, age and motion are fixed values here: the second that has passed on the clock does not
    // show in the still frame.
    EXPECT_EQ(renderer->frames[0].time, 0);
    EXPECT_EQ(renderer->frames[0].age, 10);
    EXPECT_EQ(renderer->frames[0].motion, AudioMotion{});
    coordinator.update(view, inputs(PearlRenderState::listening, true, true));
    EXPECT_EQ(view.drawRequests, 0);  // nothing changed
    coordinator.update(view, inputs(PearlRenderState::transcribing, true, true));
    EXPECT_EQ(view.drawRequests, 1);
    EXPECT_TRUE(view.isPaused);
}

TEST_F(PearlCoordinatorTest, ANewSessionRestartsAgeMotionAndTime) {
    coordinator.update(view, inputs(PearlRenderState::sent, true));
    coordinator.draw(view);
    renderer->completeOne();
    clock.advance(0.05);
    coordinator.draw(view);
    renderer->completeOne();
    EXPECT_GT(coordinator.animationTime(), 0);
    clock.advance(2);
    coordinator.update(view, inputs(PearlRenderState::sent, true));
    EXPECT_TRUE(view.isPaused);  // the end state has come to rest
    view.drawRequests = 0;
    // Only the session changes while the activity stays sent, so the restart below cannot come
    // from a change of state.
    session = QUuid::createUuid();
    coordinator.update(view, inputs(PearlRenderState::sent, true));
    EXPECT_EQ(coordinator.animationTime(), 0);
    EXPECT_EQ(coordinator.motion(), AudioMotion{});
    EXPECT_FALSE(view.isPaused);  // age restarted below 0.85 s
    EXPECT_TRUE(coordinator.running(clock.now() + 0.84));
    EXPECT_FALSE(coordinator.running(clock.now() + 0.85));
}

TEST_F(PearlCoordinatorTest, CancelledNeverRunsButItsChangeDrawsOneFrame) {
    coordinator.update(view, inputs(PearlRenderState::transcribing, true));
    EXPECT_FALSE(view.isPaused);
    coordinator.update(view, inputs(PearlRenderState::cancelled, true));
    EXPECT_TRUE(view.isPaused);
    // The loop is paused, so without this one request the last transcribing frame would stay on
    // screen.
    EXPECT_EQ(view.drawRequests, 1);
    EXPECT_FALSE(coordinator.running(clock.now()));
}

TEST_F(PearlCoordinatorTest, LatePipelinesDrawAtOnceWhenVisible) {
    PearlCoordinator late(clock.clock());
    late.update(view, inputs(PearlRenderState::resting, true));
    EXPECT_EQ(view.drawRequests, 1);
    view.drawRequests = 0;
    // No renderer has been attached to this coordinator yet, so this draw leaves no frame behind,
    // as the count of one at the end confirms.
    late.draw(view);
    EXPECT_FALSE(late.running(clock.now()));
    clock.advance(1);  // the resting orb has come to rest, so the loop stays paused
    late.pipelinesArrived(view, renderer);
    EXPECT_TRUE(view.isPaused);
    EXPECT_EQ(view.drawRequests, 1);
    late.draw(view);
    EXPECT_EQ(renderer->frames.size(), 1u);
}

TEST_F(PearlCoordinatorTest, AFailedEncodingPausesTheLoop) {
    coordinator.update(view, inputs(PearlRenderState::listening, true));
    renderer->failing = true;
    coordinator.draw(view);
    EXPECT_TRUE(view.isPaused);
    renderer->failing = false;
    // Two draws are needed for the proof: with a limit of two in flight, a slot still held by the
    // failed frame would let only one of them through.
    coordinator.draw(view);
    coordinator.draw(view);
    EXPECT_EQ(renderer->frames.size(), 2u);  // the failed frame gave its count back
}

TEST_F(PearlCoordinatorTest, AttacksHeardWhileHiddenAreNotPlayed) {
    coordinator.update(view, inputs(PearlRenderState::listening, false));
    features.attacks = {{5, 0, 1}};
    features.generation = 3;
    coordinator.update(view, inputs(PearlRenderState::listening, true));
    // No draw has happened yet, so becoming visible is itself what marks the attack and its
    // generation as seen.
    EXPECT_EQ(coordinator.motion().speechMotion.lastAttack, 5u);
    EXPECT_EQ(coordinator.motion().speechMotion.generation, 3u);
}

TEST_F(PearlCoordinatorTest, TranscribingRunsItsClockFasterAndIntensityScalesTheResponse) {
    coordinator.update(view, inputs(PearlRenderState::transcribing, true));
    clock.advance(0.05);
    coordinator.draw(view);
    // Silence slows the clock by 0.05; transcribing adds back 0.05 × 0.45.
    EXPECT_NEAR(coordinator.motion().timeOffset, -0.05 + 0.05 * 0.45, 1e-9);
    const auto strong = PearlCoordinator::adjusted(2, 0.3);
    EXPECT_FLOAT_EQ(strong.audio->loudness, 4);
    EXPECT_FLOAT_EQ(strong.audio->speech->pitch, 0.99944496f * 2);
    // The built-in configuration has no swell or punch, so a result of 2 means an absent value
    // counts as 1 before the intensity multiplies it.
    EXPECT_FLOAT_EQ(*strong.audio->speech->swell, 2);
    EXPECT_FLOAT_EQ(*strong.audio->speech->punch, 2);
    EXPECT_FLOAT_EQ(strong.audio->speech->idleSpeed(), 0.3f);
}

}  // namespace
}  // namespace quillora
