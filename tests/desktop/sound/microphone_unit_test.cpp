#include "desktop/sound/microphone_unit.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(MicrophoneUnit, SliceCapacityIsAtLeastTheDefaultAndNeverMoreThanTheAnalysisRingHolds) {
    struct Case {
        std::optional<std::uint64_t> buffer;
        std::uint32_t capacity;
    };
    for (const Case& c : {Case{std::nullopt, 4096}, Case{512, 4096}, Case{4096, 4096}, Case{4097, 4097},
                          Case{8192, 8192}, Case{88200, 8192}})
        EXPECT_EQ(MicrophoneUnit::sliceCapacity(c.buffer), c.capacity) << c.buffer.value_or(0);
}

TEST(MicrophoneUnit, AFragmentLongerThanTheCapacityArrivesWholeInSlicesThatFit) {
    auto receiver = std::make_unique<CaptureReceiver>(48000, 2, false);
    const auto recording = receiver->recordingInbox();
    const auto analysis = receiver->analysisInbox();
    auto input = CaptureInput::create(48000, 2, 4096, std::move(receiver));
    ASSERT_TRUE(input);
    MicrophoneUnit::Context context{std::move(*input), 2, 48000, 1000};

    std::vector<float> interleaved(2 * 10000);
    for (std::size_t i = 0; i < 10000; ++i) {
        interleaved[2 * i] = 0.25f;
        interleaved[2 * i + 1] = -0.25f;
    }
    context.deliver(interleaved.data(), 6000, 1'000'000'000);
    const PCMPacket first = analysis->drainPacket();
    context.deliver(interleaved.data() + 2 * 6000, 4000, 1'100'000'000);

    EXPECT_FALSE(recording->failed());
    EXPECT_EQ(recording->frames(), 10000);
    EXPECT_EQ(recording->gaps(), 0) << "the slices follow on without holes";
    EXPECT_EQ(context.sampleTime, 11000);
    EXPECT_EQ(first.samples.size(), 6000u) << "every slice fit the analysis ring";
    EXPECT_FALSE(first.discontinuity);
    EXPECT_FALSE(analysis->drainPacket().discontinuity);

    const std::vector<float> drained = recording->drain();
    ASSERT_EQ(drained.size(), 20000u);
    EXPECT_LT(drained[1], 0.0f) << "channels stay in place";
}

}  // namespace
}  // namespace quillora
