#include "desktop/accessibility/accessibility_preparation.h"

#include "accessibility_suite.h"
#include "desktop/x11/x11_workspace.h"
#include "foundation/diagnostics.h"
#include "support/async_test.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <map>

namespace quillora {
namespace {

const QString manual = AccessibilityPreparation::manualAccessibility;
const QString enhanced = AccessibilityPreparation::enhancedUserInterface;

// An application's answers, scripted per attribute (the last answer repeats), each given on a
// later turn of the loop as a call to another application would be.
class ScriptedWorker : public AccessibilityPreparing {
public:
    std::map<QString, std::deque<AccessibilityRead>> reads;
    std::map<QString, std::deque<AXError>> enables;
    QStringList calls;

    QCoro::Task<AccessibilityRead> read(AccessibilityApplication, QString attribute, double,
                                        std::stop_token stop) override {
        calls << QStringLiteral("read ") + attribute;
        co_await test::after(std::chrono::milliseconds(1));
        if (stop.stop_requested()) co_return AccessibilityRead{AXErrorCode::failure, std::nullopt};
        co_return next(reads[attribute], AccessibilityRead{AXErrorCode::attributeUnsupported, std::nullopt});
    }
    QCoro::Task<AXError> enable(AccessibilityApplication, QString attribute, double, std::stop_token stop) override {
        calls << QStringLiteral("enable ") + attribute;
        co_await test::after(std::chrono::milliseconds(1));
        if (stop.stop_requested()) co_return AXErrorCode::failure;
        co_return next(enables[attribute], AXErrorCode::attributeUnsupported);
    }

private:
    template <typename T>
    static T next(std::deque<T>& answers, T otherwise) {
        if (answers.empty()) return otherwise;
        auto answer = answers.front();
        if (answers.size() > 1) answers.pop_front();
        return answer;
    }
};

const AccessibilityApplication notes(4242, QDateTime::fromSecsSinceEpoch(1700000000),
                                     QStringLiteral("org.example.Notes"));

bool finishes(const AccessibilityPreparation::Run& run) {
    if (!run) return false;
    QElapsedTimer timer;
    timer.start();
    while (!run->isFinished() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return run->isFinished();
}

struct Preparation {
    std::shared_ptr<ScriptedWorker> worker = std::make_shared<ScriptedWorker>();
    test::FakeClock clock;
    std::unique_ptr<AccessibilityPreparation> preparation;
    test::LogCapture log{Diagnostics::accessibility().categoryName()};

    Preparation() {
        clock.setAdvancesOnSleep(true);
        preparation = std::make_unique<AccessibilityPreparation>(worker, clock.clock());
        preparation->updatePermission(true);
    }
    QStringList lines() const {
        QStringList texts;
        for (const auto& m : log.messages()) {
            if (m.text.startsWith(QStringLiteral("preparation "))) texts << m.text;
        }
        return texts;
    }
};

QString line(const QString& attribute, const char* operation, AXError code, int attempt) {
    return QStringLiteral(
               "preparation app=org.example.Notes pid=4242 launch=1700000000.000000 attribute=%1 operation=%2 code=%3 attempt=%4")
        .arg(attribute, QLatin1String(operation))
        .arg(code)
        .arg(attempt);
}

QString outcome(const char* text) {
    return QStringLiteral("preparation app=org.example.Notes pid=4242 launch=1700000000.000000 outcome=") +
           QLatin1String(text);
}

TEST(AccessibilityPreparation, RequestsWaitForThePermissionAndEndWithShutdown) {
    auto worker = std::make_shared<ScriptedWorker>();
    test::FakeClock clock;
    AccessibilityPreparation preparation(worker, clock.clock());
    EXPECT_FALSE(preparation.request(notes));
    EXPECT_TRUE(preparation.updatePermission(true));
    EXPECT_FALSE(preparation.updatePermission(true));
    EXPECT_FALSE(preparation.request(AccessibilityApplication(::getpid(), std::nullopt, QStringLiteral("quillora"))));
    worker->reads[manual] = {AccessibilityRead{0, true}};
    const auto run = preparation.request(notes);
    ASSERT_TRUE(run);
    EXPECT_EQ(preparation.request(notes), run);
    EXPECT_TRUE(finishes(run));
    EXPECT_FALSE(preparation.updatePermission(false));
    EXPECT_FALSE(preparation.holds(notes));
    EXPECT_FALSE(preparation.request(notes));
    preparation.updatePermission(true);
    preparation.shutdown();
    EXPECT_FALSE(preparation.request(notes));
}

TEST(AccessibilityPreparation, AnAttributeThatAlreadyReadsTrueCostsOneRead) {
    Preparation p;
    p.worker->reads[manual] = {AccessibilityRead{0, true}};
    ASSERT_TRUE(finishes(p.preparation->request(notes)));
    EXPECT_EQ(p.worker->calls, QStringList{QStringLiteral("read AXManualAccessibility")});
    EXPECT_EQ(p.lines(), (QStringList{line(manual, "read", 0, 1), outcome("ready-or-unsupported")}));
}

TEST(AccessibilityPreparation, AnUnsupportedAttributeFallsBackToTheOtherInTheSamePass) {
    Preparation p;
    p.worker->reads[manual] = {AccessibilityRead{AXErrorCode::attributeUnsupported, std::nullopt}};
    p.worker->reads[enhanced] = {AccessibilityRead{0, false}, AccessibilityRead{0, true}};
    p.worker->enables[enhanced] = {0};
    ASSERT_TRUE(finishes(p.preparation->request(notes)));
    EXPECT_EQ(p.lines(), (QStringList{line(manual, "read", -25205, 1), line(enhanced, "read", 0, 1),
                                      line(enhanced, "enable", 0, 1), line(enhanced, "verify", 0, 1),
                                      outcome("ready-or-unsupported")}));

    // Both unsupported: nothing to do, and a later run asks neither the first attribute again.
    Preparation q;
    q.worker->reads[manual] = {AccessibilityRead{AXErrorCode::attributeUnsupported, std::nullopt}};
    q.worker->reads[enhanced] = {AccessibilityRead{AXErrorCode::attributeUnsupported, std::nullopt}};
    ASSERT_TRUE(finishes(q.preparation->request(notes)));
    EXPECT_EQ(q.lines().last(), outcome("ready-or-unsupported"));
    q.clock.advance(1.0);
    EXPECT_FALSE(q.preparation->request(notes));
    q.clock.advance(1.0);
    q.worker->calls.clear();
    ASSERT_TRUE(finishes(q.preparation->request(notes)));
    EXPECT_TRUE(q.worker->calls.isEmpty());
}

TEST(AccessibilityPreparation, AWriteThatReadsBackFalseAwaitsActivationWithoutWritingAgain) {
    Preparation p;
    p.worker->reads[manual] = {AccessibilityRead{0, false}};
    p.worker->enables[manual] = {0};
    ASSERT_TRUE(finishes(p.preparation->request(notes)));
    EXPECT_EQ(p.lines(),
              (QStringList{line(manual, "read", 0, 1), line(manual, "enable", 0, 1), line(manual, "verify", 0, 1),
                           line(manual, "read", 0, 2), line(manual, "read", 0, 3), outcome("awaiting-activation")}));
    EXPECT_EQ(p.clock.sleepCount(), 2);

    // Cannot-complete on the write counts as a pending activation too, and is retried by reading.
    Preparation q;
    q.worker->reads[manual] = {AccessibilityRead{0, false}};
    q.worker->enables[manual] = {AXErrorCode::cannotComplete};
    ASSERT_TRUE(finishes(q.preparation->request(notes)));
    EXPECT_EQ(q.worker->calls.count(QStringLiteral("enable AXManualAccessibility")), 1);
    EXPECT_EQ(q.lines().last(), outcome("awaiting-activation"));

    // Reads that fail throughout leave nothing pending.
    Preparation r;
    r.worker->reads[manual] = {AccessibilityRead{AXErrorCode::invalidUIElement, std::nullopt}};
    ASSERT_TRUE(finishes(r.preparation->request(notes)));
    EXPECT_EQ(r.lines().last(), outcome("exhausted"));
}

TEST(AccessibilityPreparation, LosingThePermissionOrDiscardingEndsTheRunWithoutATrace) {
    Preparation p;
    p.worker->reads[manual] = {AccessibilityRead{AXErrorCode::apiDisabled, std::nullopt}};
    ASSERT_TRUE(finishes(p.preparation->request(notes)));
    EXPECT_EQ(p.lines(), QStringList{line(manual, "read", -25211, 1)});
    EXPECT_FALSE(p.preparation->holds(notes));
    EXPECT_FALSE(p.preparation->request(notes)) << "the permission counts as withdrawn";

    Preparation q;
    q.worker->reads[manual] = {AccessibilityRead{0, false}};
    q.worker->enables[manual] = {0};
    const auto run = q.preparation->request(notes);
    ASSERT_TRUE(run);
    q.preparation->discard(notes);
    EXPECT_TRUE(run->isCancelled());
    ASSERT_TRUE(finishes(run));
    EXPECT_TRUE(q.lines().isEmpty());
    EXPECT_FALSE(q.preparation->holds(notes));
}

TEST(AccessibilityPreparation, ARelaunchedApplicationReplacesTheOldEntry) {
    Preparation p;
    p.worker->reads[manual] = {AccessibilityRead{0, false}};
    p.worker->enables[manual] = {0};
    const auto old = p.preparation->request(notes);
    const AccessibilityApplication relaunched(notes.pid, QDateTime::fromSecsSinceEpoch(1700000500), notes.bundleID);
    const auto fresh = p.preparation->request(relaunched);
    ASSERT_TRUE(old && fresh);
    EXPECT_NE(old, fresh);
    EXPECT_TRUE(old->isCancelled());
    EXPECT_FALSE(p.preparation->holds(notes));
    EXPECT_TRUE(finishes(fresh));
    EXPECT_TRUE(p.preparation->holds(relaunched));
}

class AccessibilityPreparationOnTheApp : public test::AccessibilitySuite {};

TEST_F(AccessibilityPreparationOnTheApp, AnApplicationShowingItsTreeIsReadyAfterOneRead) {
    ASSERT_TRUE(app().focus("line"));
    const auto running = X11Workspace::shared().running(qint32(app().pid()));
    ASSERT_TRUE(running);
    AccessibilityPreparation preparation(std::make_shared<AccessibilityPreparationWorker>(UptimeClock(), bus()),
                                         UptimeClock());
    preparation.updatePermission(true);
    test::LogCapture log(Diagnostics::accessibility().categoryName());
    ASSERT_TRUE(finishes(preparation.request(AccessibilityApplication(*running))));
    QStringList lines;
    for (const auto& m : log.messages()) {
        if (m.text.startsWith(QStringLiteral("preparation "))) lines << m.text.section(u' ', 4, -1);
    }
    EXPECT_EQ(lines, (QStringList{QStringLiteral("attribute=AXManualAccessibility operation=read code=0 attempt=1"),
                                  QStringLiteral("outcome=ready-or-unsupported")}));
}

}  // namespace
}  // namespace quillora
