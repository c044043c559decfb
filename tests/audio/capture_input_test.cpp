#include "audio/capture_input.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillora;

namespace {

AudioTimeStamp at(double sampleTime, std::uint64_t host = 5'000'000'000ull) {
    return {sampleTime, host, AudioTimeStamp::sampleTimeValid | AudioTimeStamp::hostTimeValid};
}

// A receiver fed stereo slices of one buffer per channel.
struct StereoSlice {
    std::vector<float> left, right;
    std::vector<AudioBuffer> buffers;
    explicit StereoSlice(std::uint32_t frames, float l = 0.25f, float r = -0.5f) : left(frames, l), right(frames, r) {
        buffers = {{1, frames * 4, left.data()}, {1, frames * 4, right.data()}};
    }
};

}  // namespace

TEST(CaptureReceiver, InterleavesChannelsIntoTheRecordingAndMixesThemForTheAnalysis) {
    CaptureReceiver receiver(48000, 2, false);
    StereoSlice slice(480);
    receiver.receive(at(0), 480, slice.buffers);
    const auto recorded = receiver.recording().drain();
    ASSERT_EQ(recorded.size(), 960u);
    EXPECT_EQ(recorded[0], 0.25f);
    EXPECT_EQ(recorded[1], -0.5f);
    EXPECT_EQ(receiver.recording().frames(), 480);
    EXPECT_EQ(receiver.analysis().drainPacket().samples, std::vector<float>(480, -0.125f));

    CaptureReceiver interleavedReceiver(48000, 2, true);
    std::vector<float> frames{1, 2, 3, 4, 5, 6};
    AudioBuffer one{2, 24, frames.data()};
    interleavedReceiver.receive(at(0), 3, std::span(&one, 1));
    EXPECT_EQ(interleavedReceiver.recording().drain(), frames);
}

TEST(CaptureReceiver, FailsTheRecordingForBadSlicesWhileTheAnalysisGoesOn) {
    struct Case {
        const char* name;
        int buffers;
        bool nullBuffer;
        double secondSampleTime;
    };
    const Case cases[] = {
        {"fewer buffers than channels", 1, false, 480},
        {"a null buffer", 2, true, 480},
        {"a slice before the expected position", 2, false, 400},
        {"a gap beyond the fill budget", 2, false, 480 + 48001},
    };
    for (const auto& c : cases) {
        CaptureReceiver receiver(48000, 2, false);
        StereoSlice good(480);
        receiver.receive(at(0), 480, good.buffers);
        StereoSlice bad(480);
        if (c.nullBuffer) bad.buffers[1].data = nullptr;
        bad.buffers.resize(std::size_t(c.buffers));
        receiver.receive(at(c.secondSampleTime), 480, bad.buffers);
        EXPECT_TRUE(receiver.recording().failed()) << c.name;
        // Once failed, even a well-formed slice never reaches the ring; the analysis still gets it.
        StereoSlice later(480);
        receiver.receive(at(100000), 480, later.buffers);
        EXPECT_EQ(receiver.recording().drain().size(), 960u) << c.name;
        EXPECT_EQ(receiver.recording().frames(), 480) << c.name;
        const auto analysed = receiver.analysis().drainPacket().samples.size();
        EXPECT_EQ(analysed, c.nullBuffer || c.buffers < 2 ? 960u : 1440u) << c.name;
    }
}

TEST(CaptureReceiver, FillsATimingGapWithSilence) {
    CaptureReceiver receiver(48000, 1, false);
    std::vector<float> samples(480, 0.5f);
    AudioBuffer buffer{1, 480 * 4, samples.data()};
    receiver.receive(at(0), 480, std::span(&buffer, 1));
    receiver.receive(at(480 + 4800), 480, std::span(&buffer, 1));
    receiver.receive({0, 0, 0}, 480, std::span(&buffer, 1));  // no valid times: straight after
    EXPECT_EQ(receiver.recording().gaps(), 1);
    EXPECT_EQ(receiver.recording().frames(), 480 * 3 + 4800);
    const auto recorded = receiver.recording().drain();
    EXPECT_EQ(recorded[480], 0.0f);
    EXPECT_EQ(recorded[480 + 4800], 0.5f);
}

TEST(CaptureInput, RefusesACapacityWhoseByteSizeWouldNotFit) {
    EXPECT_FALSE(CaptureInput::create(48000, 1, CaptureInput::maximumCapacity + 1,
                                      std::make_unique<CaptureReceiver>(48000, 1, false)));
    auto input = CaptureInput::create(48000, 2, 512, std::make_unique<CaptureReceiver>(48000, 2, false));
    ASSERT_TRUE(input);
    ASSERT_EQ((*input)->buffers().size(), 2u);
    EXPECT_EQ((*input)->buffers()[1].byteSize, 2048u);
    EXPECT_DOUBLE_EQ((*input)->ticksPerSecond(), 1e9);
}

TEST(CaptureInput, DeliverFiltersTheRenderedSliceBeforeReceiving) {
    auto input = *CaptureInput::create(48000, 1, 4800, std::make_unique<CaptureReceiver>(48000, 1, false));
    // DC in, rumble filter on: the recording decays towards zero.
    for (int slice = 0; slice < 10; ++slice) {
        std::fill_n(input->buffers()[0].data, 4800, 0.5f);
        input->buffers()[0].byteSize = 4800 * 4;
        input->deliver(at(slice * 4800.0), 4800);
    }
    const auto recorded = input->receiver().recording().drain();
    ASSERT_EQ(recorded.size(), 48000u);
    EXPECT_GT(recorded.front(), 0.4f);
    EXPECT_LT(std::abs(recorded.back()), 1e-3f);
}

TEST(CaptureInput, CutsPlatformBuffersIntoSlicesThatFit) {
    auto input = *CaptureInput::create(44100, 1, 4096, std::make_unique<CaptureReceiver>(44100, 1, false));
    std::vector<float> samples(10000, 0.1f);
    const float* channels[] = {samples.data()};
    PlatformAudioBuffer buffer{true, false, 44100, 10000, channels};
    input->receive(buffer, at(1000, 2'000'000'000ull));
    auto& recording = input->receiver().recording();
    EXPECT_FALSE(recording.failed());
    EXPECT_EQ(recording.frames(), 10000);
    EXPECT_EQ(recording.gaps(), 0);  // 4096, 4096, 1808: each starts where the last ended
    EXPECT_EQ(recording.expected(), 11000);
    // The analysis ring holds 8192 frames, so it kept the first two chunks; the second one's host
    // time was advanced by 4096 frames.
    const auto packet = input->receiver().analysis().drainPacket();
    EXPECT_EQ(packet.samples.size(), 8192u);
    EXPECT_FALSE(packet.discontinuity);
    EXPECT_NEAR(packet.endTime, 2.0 + 4096 / 44100.0 + 4096 / 44100.0, 1e-6);

    // Nothing for a zero-frame buffer, a failure for a wrong format.
    input->receive({true, false, 44100, 0, channels}, at(20000));
    EXPECT_FALSE(recording.failed());
    EXPECT_EQ(recording.frames(), 10000);
    input->receive({true, false, 48000, 100, channels}, at(11000));
    EXPECT_TRUE(recording.failed());
}

TEST(CaptureInput, FailsPlatformBuffersThatAreNotFloatOrNotPerChannel) {
    std::vector<float> samples(100);
    const float* one[] = {samples.data()};
    const float* two[] = {samples.data(), samples.data()};
    const PlatformAudioBuffer wrong[] = {
        {false, false, 16000, 100, one}, {true, true, 16000, 100, one}, {true, false, 16000, 100, two}};
    for (const auto& buffer : wrong) {
        auto input = *CaptureInput::create(16000, 1, 256, std::make_unique<CaptureReceiver>(16000, 1, false));
        input->receive(buffer, at(0));
        EXPECT_TRUE(input->receiver().recording().failed());
    }
}
