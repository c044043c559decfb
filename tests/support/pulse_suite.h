#pragma once

#include "support/pulse_fixture.h"
#include "support/wait_until.h"

#include <QFuture>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace quillora::test {

// Turns the event loop until `done` holds or `milliseconds` pass.
inline bool turnUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    return waitUntil(done, std::chrono::milliseconds(milliseconds), QEventLoop::AllEvents, 10, 2);
}

// One private sound server for all tests of a suite built on the fixture `Base`. A test does not
// run when the server did not start; a subclass's own `SetUp` calls this one under
// `ASSERT_NO_FATAL_FAILURE` before going on.
template <typename Base>
class WithSuitePulse : public Base {
protected:
    static void SetUpTestSuite() {
        Base::SetUpTestSuite();
        QString problem;
        pulse = PulseFixture::start(&problem);
        startProblem = problem;
    }
    static void TearDownTestSuite() {
        pulse.reset();
        Base::TearDownTestSuite();
    }
    void SetUp() override {
        ASSERT_TRUE(pulse) << startProblem.toStdString();
        Base::SetUp();
    }

    static inline std::unique_ptr<PulseFixture> pulse;
    static inline QString startProblem;
};

// A plain suite with its own sound server, and ways to wait on what it does.
class PulseSuite : public WithSuitePulse<::testing::Test> {
protected:
    static bool eventually(const std::function<bool()>& done, int milliseconds = 5000) {
        return turnUntil(done, milliseconds);
    }

    template <typename T>
    static T await(QFuture<T> future, int milliseconds = 10000) {
        EXPECT_TRUE(eventually([&] { return future.isFinished(); }, milliseconds)) << "the future never finished";
        if constexpr (!std::is_void_v<T>) return future.result();
    }
};

}  // namespace quillora::test
