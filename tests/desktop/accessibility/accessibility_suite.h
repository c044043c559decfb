#pragma once

#include "desktop/accessibility/accessibility_bus.h"
#include "support/accessibility_fixture.h"
#include "support/async_test.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quillora::test {

// One accessibility stack and one test application per suite, the shared bus pointing at it.
class AccessibilitySuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_fixture = std::make_unique<AccessibilityFixture>();
        if (!s_fixture->isRunning()) return;
        s_bus = std::make_shared<AccessibilityBus>(s_fixture->sessionBusAddress());
        AccessibilityBus::setShared(s_bus);
        s_app = std::make_unique<AccessibilityTestApp>(*s_fixture);
    }
    static void TearDownTestSuite() {
        s_app.reset();
        AccessibilityBus::setShared(nullptr);
        s_bus.reset();
        s_fixture.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(s_fixture && s_fixture->isRunning()) << "the accessibility stack did not start";
        ASSERT_TRUE(s_app && s_app->isRunning()) << "the test application did not start";
        ASSERT_TRUE(s_bus->isTrusted());
    }

    static AccessibilityFixture& fixture() { return *s_fixture; }
    static AccessibilityTestApp& app() { return *s_app; }
    static std::shared_ptr<AccessibilityBus> bus() { return s_bus; }

    // A reader's answer, its task run on a local event loop; none when it gave none or did not end.
    template <typename T>
    static std::optional<T> run(QCoro::Task<std::optional<T>> task) {
        std::optional<std::optional<T>> result;
        runTask(std::move(task), result);
        return result.value_or(std::nullopt);
    }

    // Runs the event loop until `done` holds.
    static bool eventually(const std::function<bool()>& done, int timeoutMs = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        return true;
    }

    static inline std::unique_ptr<AccessibilityFixture> s_fixture;
    static inline std::unique_ptr<AccessibilityTestApp> s_app;
    static inline std::shared_ptr<AccessibilityBus> s_bus;
};

}  // namespace quillora::test
