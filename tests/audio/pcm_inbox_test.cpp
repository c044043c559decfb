#include "audio/pcm_inbox.h"

#include "audio/host_clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quillora;

namespace {

void pushMono(PCMInbox& inbox, std::vector<float>& samples, std::optional<std::int64_t> at,
              std::optional<std::uint64_t> host = 1'000'000'000) {
    AudioBuffer buffer{1, std::uint32_t(samples.size() * 4), samples.data()};
    inbox.pushAudio(std::span(&buffer, 1), std::uint32_t(samples.size()), false, {16000, host, at});
}

}  // namespace

TEST(PCMInbox, ReportsASkipOnceWhicheverWayTheSliceMoved) {
    for (const std::int64_t shift : {10, -10}) {
        PCMInbox inbox(1);
        std::vector<float> slice(100, 0.25f);
        pushMono(inbox, slice, 500);  // the first slice never raises a gap
        EXPECT_FALSE(inbox.drainPacket().discontinuity);
        pushMono(inbox, slice, 600 + shift);
        const auto first = inbox.drainPacket();
        EXPECT_TRUE(first.discontinuity) << shift;
        EXPECT_EQ(first.samples.size(), 100u);
        // Nothing new: no samples, the flag is already cleared, the end time stays.
        const auto second = inbox.drainPacket();
        EXPECT_FALSE(second.discontinuity);
        EXPECT_TRUE(second.samples.empty());
        EXPECT_DOUBLE_EQ(second.endTime, 1.0 + 100.0 / 16000);
    }
}

TEST(PCMInbox, DropsSlicesSilentlyWhenTheReaderStalls) {
    PCMInbox inbox(2);
    std::vector<float> interleaved(2 * 4096, 0.5f);
    AudioBuffer buffer{2, std::uint32_t(interleaved.size() * 4), interleaved.data()};
    for (int i = 0; i < 3; ++i) inbox.pushAudio(std::span(&buffer, 1), 4096, true, {48000, 1, i * 4096});
    const auto packet = inbox.drainPacket();
    EXPECT_EQ(packet.samples.size(), 8192u);  // the third slice did not fit
    EXPECT_FALSE(packet.discontinuity);       // and its drop raised nothing
}

TEST(PCMInbox, AveragesChannelsAndStampsSlicesWithoutHostTime) {
    PCMInbox inbox(2);
    std::vector<float> left(480, 1.0f), right(480, -1.0f);
    std::vector<AudioBuffer> buffers{{1, 480 * 4, left.data()}, {1, 480 * 4, right.data()}};
    const double before = double(hostTimeNow()) / 1e9;
    inbox.pushAudio(buffers, 480, false, {48000, std::nullopt, std::nullopt});
    const double after = double(hostTimeNow()) / 1e9;
    const auto packet = inbox.drainPacket();
    EXPECT_EQ(packet.samples, std::vector<float>(480, 0.0f));
    EXPECT_GE(packet.endTime, before + 0.01);
    EXPECT_LE(packet.endTime, after + 0.01);
}

TEST(PCMInbox, IgnoresSlicesWithMissingBuffers) {
    PCMInbox inbox(2);
    std::vector<float> left(10, 1.0f);
    std::vector<AudioBuffer> one{{1, 40, left.data()}};
    std::vector<AudioBuffer> withNull{{1, 40, left.data()}, {1, 40, nullptr}};
    inbox.pushAudio(one, 10, false, {48000, 1, 0});
    inbox.pushAudio(withNull, 10, false, {48000, 1, 10});
    EXPECT_TRUE(inbox.drainPacket().samples.empty());
    // The dropped slices still moved the timeline on.
    std::vector<float> right(10, 1.0f);
    std::vector<AudioBuffer> both{{1, 40, left.data()}, {1, 40, right.data()}};
    inbox.pushAudio(both, 10, false, {48000, 1, 20});
    EXPECT_FALSE(inbox.drainPacket().discontinuity);
}

TEST(PCMInbox, CarriesSamplesAndEndTimesBetweenRealThreads) {
    PCMInbox inbox(1);
    constexpr int slices = 20000;
    std::atomic<bool> done{false};
    std::vector<float> received;
    std::thread consumer([&] {
        for (;;) {
            const bool last = done.load();
            const auto packet = inbox.drainPacket();
            // Any sample seen comes with an end time at least as new as the slice that carried it.
            if (!packet.samples.empty()) {
                EXPECT_GE(packet.endTime, double(std::int64_t(packet.samples.back())) + 1);
            }
            received.insert(received.end(), packet.samples.begin(), packet.samples.end());
            if (last) break;
        }
    });
    std::vector<float> slice(64);
    for (int s = 0; s < slices; ++s) {
        std::fill(slice.begin(), slice.end(), float(s));
        // Host time in whole seconds per slice (1 tick = 1 ns).
        pushMono(inbox, slice, std::int64_t(s) * 64, std::uint64_t(s + 1) * 1'000'000'000ull);
    }
    done = true;
    consumer.join();
    // Dropped slices are whole; the order holds.
    ASSERT_EQ(received.size() % 64, 0u);
    for (std::size_t i = 1; i < received.size(); ++i) ASSERT_LE(received[i - 1], received[i]);
}
