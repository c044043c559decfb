#pragma once

#include "support/pulse_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quillora::test {

// Turns the event loop until `done` holds or `milliseconds` pass.
inline bool turnUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// One private sound server for all tests of a suite.
class PulseSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QString problem;
        pulse = PulseFixture::start(&problem);
        startProblem = problem;
    }
    static void TearDownTestSuite() { pulse.reset(); }
    void SetUp() override { ASSERT_TRUE(pulse) << startProblem.toStdString(); }

    static bool eventually(const std::function<bool()>& done, int milliseconds = 5000) {
        return turnUntil(done, milliseconds);
    }

    template <typename T>
    static T await(QFuture<T> future, int milliseconds = 10000) {
        EXPECT_TRUE(eventually([&] { return future.isFinished(); }, milliseconds))
            << "the future never finished";
        if constexpr (!std::is_void_v<T>) return future.result();
    }

    static inline std::unique_ptr<PulseFixture> pulse;
    static inline QString startProblem;
};

}  // namespace quillora::test
