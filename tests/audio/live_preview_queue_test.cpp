#include "audio/live_preview_queue.h"

#include <gtest/gtest.h>

using namespace quillora;

namespace {

// A snapshot of `count` samples whose values are their positions, counting calls.
struct Snapshot {
    std::size_t count = 32000;
    int calls = 0;
    std::function<std::vector<float>()> function() {
        return [this] {
            ++calls;
            std::vector<float> samples(count);
            for (std::size_t i = 0; i < count; ++i) samples[i] = float(i);
            return samples;
        };
    }
};

}  // namespace

TEST(LivePreviewQueue, AsksOnlyForSpeechAfterTwoSecondsWithAtLeastOneSecondOfAudio) {
    LivePreviewQueue queue;
    Snapshot snapshot;
    queue.offer(5, true, snapshot.function());  // no session yet
    queue.begin(QUuid::createUuid());
    queue.offer(1.9, true, snapshot.function());
    queue.offer(30, false, snapshot.function());
    EXPECT_EQ(snapshot.calls, 0);
    EXPECT_FALSE(queue.pending());

    snapshot.count = 14400;
    queue.offer(2.0, true, snapshot.function());
    EXPECT_FALSE(queue.pending());
    EXPECT_EQ(queue.lastTime(), 0);  // the next offer tries again

    snapshot.count = 32000;
    queue.offer(2.0, true, snapshot.function());
    ASSERT_TRUE(queue.pending());
    EXPECT_EQ(queue.pending()->revision, 1u);
    EXPECT_EQ(queue.pending()->samples.size(), 32000u);
}

TEST(LivePreviewQueue, KeepsTheNewestFifteenSecondsOfALongSnapshot) {
    LivePreviewQueue queue;
    queue.begin(QUuid::createUuid());
    Snapshot snapshot{320000};
    queue.offer(20, true, snapshot.function());
    ASSERT_TRUE(queue.pending());
    EXPECT_EQ(queue.pending()->samples.size(), 240000u);
    EXPECT_EQ(queue.pending()->samples.front(), 80000.0f);
}

TEST(LivePreviewQueue, SpacesRequestsByTwiceTheLastDecodeOrTwoSeconds) {
    struct Case {
        double decode, spacing;
    };
    for (const auto& c : {Case{0.5, 2}, Case{1.5, 3}}) {
        LivePreviewQueue queue;
        const QUuid session = QUuid::createUuid();
        queue.begin(session);
        queue.complete({session, 0, {}}, c.decode);
        Snapshot snapshot;
        std::vector<double> made;
        for (double elapsed = 2; elapsed <= 14; elapsed += 0.25) {
            const auto before = queue.revision();
            queue.offer(elapsed, true, snapshot.function());
            if (queue.revision() != before) made.push_back(elapsed);
            if (auto request = queue.take()) queue.complete(*request, std::nullopt);
        }
        ASSERT_GE(made.size(), 2u);
        for (std::size_t i = 1; i < made.size(); ++i) EXPECT_DOUBLE_EQ(made[i] - made[i - 1], c.spacing) << c.decode;
    }
}

TEST(LivePreviewQueue, HandsOutOneRequestAtATimeAndReplacesWhatWaits) {
    LivePreviewQueue queue;
    const QUuid session = QUuid::createUuid();
    queue.begin(session);
    Snapshot snapshot;
    queue.offer(2, true, snapshot.function());
    queue.offer(4, true, snapshot.function());
    ASSERT_TRUE(queue.pending());
    EXPECT_EQ(queue.pending()->revision, 2u);  // only the newer one waits

    const auto active = queue.take();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->revision, 2u);
    queue.offer(6, true, snapshot.function());
    EXPECT_FALSE(queue.take());  // one decode at a time; the pending one stays
    EXPECT_EQ(queue.pending()->revision, 3u);

    // Completing another revision only teaches the decode time.
    queue.complete({session, 3, {}}, 1.25);
    EXPECT_EQ(queue.lastDecode(), 1.25);
    EXPECT_EQ(queue.active()->revision, 2u);
    queue.complete(*active, std::nullopt);
    EXPECT_FALSE(queue.active());
    EXPECT_EQ(queue.take()->revision, 3u);
}

TEST(LivePreviewQueue, AfterStopTheActiveDecodeCanStillCompleteAndItsTimePacesTheNextSession) {
    LivePreviewQueue queue;
    const QUuid first = QUuid::createUuid();
    queue.begin(first);
    Snapshot snapshot;
    queue.offer(2, true, snapshot.function());
    const auto active = queue.take();
    queue.offer(4, true, snapshot.function());
    queue.stop();
    EXPECT_FALSE(queue.pending());
    EXPECT_FALSE(queue.take());
    queue.complete(*active, 2.5);
    EXPECT_FALSE(queue.active());

    queue.begin(QUuid::createUuid());
    EXPECT_EQ(queue.revision(), 0u);
    queue.offer(2, true, snapshot.function());
    queue.offer(4.9, true, snapshot.function());  // under 2 × 2.5 since the start
    EXPECT_EQ(queue.revision(), 0u);
    queue.offer(5, true, snapshot.function());
    EXPECT_EQ(queue.revision(), 1u);
}
