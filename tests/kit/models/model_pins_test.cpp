/*
 * Exercises ModelPins, a counter of holds that blocks an action while something is pinned, and
 * ModelPin, the handle that gives a hold back on release or destruction. The tests cover double
 * release, lifetime, grouping, release actions and use from several threads.
 */
#include "kit/models/model_pins.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillora {
namespace {

TEST(ModelPins, CountsPinsUntilEachIsReleasedOnce) {
    auto pins = ModelPins::create();
    EXPECT_FALSE(pins->pinned());
    auto first = pins->pin();
    auto second = pins->pin();
    first->release();
    first->release();  // a second release changes nothing
    EXPECT_TRUE(pins->pinned());
    second->release();
    EXPECT_FALSE(pins->pinned());
}

TEST(ModelPins, DroppingAnUnreleasedPinReleasesIt) {
    auto pins = ModelPins::create();
    {
        auto pin = pins->pin();
        EXPECT_TRUE(pins->pinned());
    }
    EXPECT_FALSE(pins->pinned());
}

TEST(ModelPins, APinKeepsItsCounterAlive) {
    std::weak_ptr<ModelPins> watched;
    std::shared_ptr<ModelPin> pin;
    {
        auto pins = ModelPins::create();
        watched = pins;
        pin = pins->pin();
    }
    // The local pointer is gone, so the pin alone keeps the counter alive.
    EXPECT_FALSE(watched.expired());
    pin->release();
    pin.reset();
    EXPECT_TRUE(watched.expired());
}

TEST(ModelPins, UnlessPinnedRunsTheActionOnlyWhenNothingIsPinned) {
    auto pins = ModelPins::create();
    int runs = 0;
    // The return value tells whether the action ran.
    EXPECT_TRUE(pins->unlessPinned([&] { ++runs; }));
    auto pin = pins->pin();
    EXPECT_FALSE(pins->unlessPinned([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
}

TEST(ModelPins, AGroupedPinReleasesWhatIsStillHeld) {
    auto pins = ModelPins::create();
    auto a = pins->pin();
    auto b = pins->pin();
    auto other = pins->pin();
    // Of three holds, a gives up one here, leaving two. The group then has to skip a and release
    // b, leaving one for other; counting a twice would reach zero too early.
    a->release();
    ModelPin group({a, b});
    group.release();
    EXPECT_TRUE(pins->pinned());  // only `other` is left
    other->release();
    EXPECT_FALSE(pins->pinned());
    b->release();  // already released through the group
    EXPECT_FALSE(pins->pinned());
}

TEST(ModelPins, AReleaseActionMayTakeOtherLocks) {
    auto pins = ModelPins::create();
    auto inner = pins->pin();
    bool sawUnpinned = false;
    // The action releases another pin and enters unlessPinned(), so release() must not hold a lock
    // that these calls need, or it would deadlock.
    ModelPin outer([&] {
        inner->release();
        sawUnpinned = pins->unlessPinned([] {});
    });
    outer.release();
    EXPECT_TRUE(sawUnpinned);
}

TEST(ModelPins, ManyThreadsPinAndReleaseWithoutLosingCount) {
    auto pins = ModelPins::create();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([pins] {
            // Eight threads make 8,000 pins in all. An unsynchronised counter could lose a step
            // and end at a value other than zero.
            for (int i = 0; i < 1000; ++i) pins->pin()->release();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(pins->pinned());
}

}  // namespace
}  // namespace quillora
