#include "audio/recording_inbox.h"

#include "audio/recent_audio.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

using namespace quillora;

namespace {

// Writes one slice of `frames` frames (sample value = running index) the way the receiver does.
bool push(RecordingInbox& inbox, std::optional<std::int64_t> at, std::int64_t frames, float value = 1.0f) {
    const auto silent = inbox.silence(at, frames);
    if (!silent) {
        inbox.markFailed();
        return false;
    }
    const auto start = inbox.reserve(*silent, frames);
    if (!start) return false;
    for (std::int64_t i = 0; i < frames * inbox.channels(); ++i) inbox.ring()[(*start + i) % inbox.capacity()] = value;
    inbox.publish(*start + frames * inbox.channels(), frames + *silent);
    return true;
}

}  // namespace

TEST(RecordingInbox, IsSizedForTwoSecondsWithOneSecondOfFill) {
    RecordingInbox inbox(44100.5, 2);
    EXPECT_EQ(inbox.capacity(), 2 * 88201);
    EXPECT_EQ(inbox.fillLimit(), 44100);
    EXPECT_FALSE(inbox.failed());
    EXPECT_EQ(inbox.frames(), 0);
}

TEST(RecordingInbox, PlacesSlicesOnTheTimelineAndFillsGapsWithSilence) {
    RecordingInbox inbox(48000, 1);
    ASSERT_TRUE(push(inbox, 1000, 480));
    EXPECT_EQ(inbox.expected(), 1480);
    EXPECT_EQ(inbox.gaps(), 0);
    ASSERT_TRUE(push(inbox, std::nullopt, 480, 2.0f));  // no sample time: straight after, expected unchanged
    EXPECT_EQ(inbox.expected(), 1480);
    ASSERT_TRUE(push(inbox, 1480 + 4800, 480, 3.0f));
    EXPECT_EQ(inbox.gaps(), 1);
    EXPECT_EQ(inbox.filled(), 4800);
    EXPECT_EQ(inbox.frames(), 480 + 480 + 4800 + 480);
    const auto samples = inbox.drain();
    ASSERT_EQ(samples.size(), 480u * 3 + 4800);
    EXPECT_EQ(samples[0], 1.0f);
    EXPECT_EQ(samples[480], 2.0f);
    EXPECT_EQ(std::accumulate(samples.begin() + 960, samples.begin() + 960 + 4800, 0.0f), 0.0f);
    EXPECT_EQ(samples.back(), 3.0f);
    EXPECT_FALSE(inbox.failed());
}

TEST(RecordingInbox, RefusesOverlapsAndGapsBeyondTheWholeRecordingsBudget) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> gaps;  // before each slice after the first
        bool placed;
    };
    const Case cases[] = {
        {"a late slice overlaps", {-10}, false},
        {"one gap exactly at the budget", {48000}, true},
        {"one gap a frame over the budget", {48001}, false},
        {"two gaps of 0.6 s add up over the budget", {28800, 28800}, false},
    };
    for (const auto& c : cases) {
        RecordingInbox inbox(48000, 1);
        std::int64_t at = 0;
        ASSERT_TRUE(push(inbox, at, 100)) << c.name;
        at += 100;
        bool placed = true;
        for (const auto gap : c.gaps) {
            (void)inbox.drain();
            at += gap;
            placed = push(inbox, at, 100);
            at += 100;
        }
        EXPECT_EQ(placed, c.placed) << c.name;
        EXPECT_EQ(inbox.failed(), !c.placed) << c.name;
    }
}

TEST(RecordingInbox, FailsOnlyWhenAStalledConsumerLetsTheRingOverflow) {
    RecordingInbox inbox(48000, 2);  // 96000 frames of room
    ASSERT_TRUE(push(inbox, std::nullopt, 95000));
    ASSERT_TRUE(push(inbox, std::nullopt, 1000));  // fills the ring exactly
    EXPECT_FALSE(inbox.failed());
    EXPECT_FALSE(push(inbox, std::nullopt, 1));
    EXPECT_TRUE(inbox.failed());
    EXPECT_EQ(inbox.drain().size(), 96000u * 2);
    EXPECT_TRUE(inbox.drain().empty());
}

TEST(RecordingInbox, CarriesEverySampleInOrderBetweenRealThreads) {
    // A small ring so the positions wrap thousands of times.
    RecordingInbox inbox(4096, 2, 0);
    constexpr std::int64_t slices = 20000, frames = 37;
    std::atomic<std::int64_t> taken{0};
    std::vector<float> received;
    std::thread consumer([&] {
        while (taken.load() < slices * frames * 2) {
            auto samples = inbox.drain();
            received.insert(received.end(), samples.begin(), samples.end());
            taken.fetch_add(std::int64_t(samples.size()));
            if (samples.empty()) std::this_thread::yield();
        }
    });
    std::int64_t next = 0;
    for (std::int64_t s = 0; s < slices; ++s) {
        // The producer waits for room itself, so the ring fills and wraps without failing.
        while (inbox.writtenByProducer() - taken.load() + frames * 2 > inbox.capacity()) std::this_thread::yield();
        const auto start = inbox.reserve(0, frames);
        ASSERT_TRUE(start.has_value());
        for (std::int64_t i = 0; i < frames * 2; ++i)
            inbox.ring()[(*start + i) % inbox.capacity()] = float(next++ % 1000003);
        inbox.publish(*start + frames * 2, frames);
    }
    consumer.join();
    EXPECT_FALSE(inbox.failed());
    ASSERT_EQ(std::int64_t(received.size()), slices * frames * 2);
    for (std::size_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], float(std::int64_t(i) % 1000003)) << i;
}

TEST(RecentAudio, KeepsTheNewestFifteenSecondsOldestFirst) {
    RecentAudio recent;
    EXPECT_TRUE(recent.snapshot().empty());
    std::vector<float> five{1, 2, 3, 4, 5};
    recent.append(five);
    EXPECT_EQ(recent.snapshot(), five);

    RecentAudio full;
    std::vector<float> run(1000);
    for (int block = 0; block < 300; ++block) {
        std::iota(run.begin(), run.end(), float(block * 1000));
        full.append(run);
    }
    const auto last = full.snapshot();
    ASSERT_EQ(last.size(), 240000u);
    for (std::size_t i = 0; i < last.size(); ++i) ASSERT_EQ(last[i], float(60000 + i)) << i;

    std::vector<float> huge(250000);
    std::iota(huge.begin(), huge.end(), 0.0f);
    full.append(huge);
    const auto tail = full.snapshot();
    EXPECT_EQ(tail.front(), 10000.0f);
    EXPECT_EQ(tail.back(), 249999.0f);
}
