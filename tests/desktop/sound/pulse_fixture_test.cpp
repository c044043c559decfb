#include "support/pulse_suite.h"

#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

namespace quillora {
namespace {

class PulseFixtureTest : public test::PulseSuite {};

// A feed longer than anyone listens is dropped at the end of a test; the server then reads nothing
// and the pipe is full, yet dropping it must not wait for the rest.
TEST_F(PulseFixtureTest, AFeedIntoASourceThatReadsNothingEndsWhenDropped) {
    ASSERT_TRUE(pulse->pactl({"suspend-source", test::PulseFixture::speechSource, "1"}));
    auto feeding = std::make_unique<std::jthread>(
        pulse->feed(std::vector<std::int16_t>(std::size_t(60 * test::PulseFixture::speechRate), 0)));
    // Time enough for more than the pipe holds, at speaking pace.
    QTest::qWait(3000);

    const auto dropped = std::make_shared<std::atomic<bool>>(false);
    std::thread([feeding = std::move(feeding), dropped]() mutable {
        feeding.reset();
        *dropped = true;
    }).detach();
    EXPECT_TRUE(test::waitUntil([&] { return dropped->load(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(pulse->pactl({"suspend-source", test::PulseFixture::speechSource, "0"}));
}

}  // namespace
}  // namespace quillora
