/*
 * Checks the layout animation of the capsule against references worked out here without its help:
 * a spring integrated from its equation of motion and a cubic Bézier solved by bisection. The
 * first two tests compare the curve and duration for normal and reduced motion with those
 * references. The last drives one model through a whole dictation and counts its layoutTransition
 * signals, step by step in the order a dictation takes.
 */
#include "app/indicator/capsule_transition.h"

#include "app/indicator/capsule_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quillora {
namespace {

// The design spring by its equation of motion: response 0.28 s, damping fraction 0.82, unit mass.
double integratedSpring(double seconds) {
    const double omega = 2 * std::numbers::pi / 0.28;
    const double zeta = 0.82;
    const auto accel = [&](double x, double v) { return omega * omega * (1 - x) - 2 * zeta * omega * v; };
    double x = 0, v = 0;
    // Fixed steps of the classic fourth-order Runge–Kutta method. At 0.3 s a step is 15 µs, so the
    // integration error stays far below the 1e-9 the test allows.
    const int steps = 20000;
    const double h = seconds / steps;
    for (int i = 0; i < steps; ++i) {
        const double k1x = v, k1v = accel(x, v);
        const double k2x = v + h / 2 * k1v, k2v = accel(x + h / 2 * k1x, v + h / 2 * k1v);
        const double k3x = v + h / 2 * k2v, k3v = accel(x + h / 2 * k2x, v + h / 2 * k2v);
        const double k4x = v + h * k3v, k4v = accel(x + h * k3x, v + h * k3v);
        x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
        v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
    return x;
}

// The standard ease-out's cubic Bézier, (0, 0) (0.58, 1) (1, 1), at time `p`.
double easeOut(double p) {
    const auto bezier = [](double a, double b, double t) {
        return 3 * (1 - t) * (1 - t) * t * a + 3 * (1 - t) * t * t * b + t * t * t;
    };
    // The curve gives time and value as functions of a parameter, so the parameter for time `p` is
    // searched first. Time rises steadily with it, which lets 60 halvings pin it down; the value
    // is then read there.
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (bezier(0, 0.58, mid) < p ? lo : hi) = mid;
    }
    return bezier(0, 1, (lo + hi) / 2);
}

TEST(CapsuleTransitionTest, TheSpringIsTheDesignSpringAndSettlesWithinItsDuration) {
    for (const double t : {0.02, 0.1, 0.2, 0.245, 0.3})
        EXPECT_NEAR(CapsuleTransition::spring(t), integratedSpring(t), 1e-9) << t;
    EXPECT_EQ(CapsuleTransition::spring(0), 0);
    // Unfinished after 0.1 s, where the reduced ease-out has ended; it overshoots a little.
    EXPECT_LT(CapsuleTransition::spring(0.1), 0.8);
    // The peak falls near 0.14 / sqrt(1 − 0.82²) ≈ 0.245 s and reaches about 1.011.
    EXPECT_GT(CapsuleTransition::spring(0.245), 1.005);

    const int duration = CapsuleTransition::duration(false);
    // The spring's envelope, exp(−18.4 t) / 0.572, falls to 0.001 at about 0.4057 s, which rounds
    // up to 406 ms.
    EXPECT_EQ(duration, 406);
    for (double t = duration / 1000.0; t < 2; t += 0.001) ASSERT_NEAR(CapsuleTransition::spring(t), 1, 0.001) << t;

    const auto curve = CapsuleTransition::easing(false);
    // The ends must be exact: the spring itself is only within 0.001 of 1 at 406 ms, and a layout
    // driven by it would stop short of its place.
    EXPECT_EQ(curve.valueForProgress(0), 0);
    EXPECT_EQ(curve.valueForProgress(1), 1);
    EXPECT_NEAR(curve.valueForProgress(0.25), integratedSpring(0.25 * 0.406), 1e-3);
}

TEST(CapsuleTransitionTest, ReducedMotionIsATenthOfASecondEaseOut) {
    EXPECT_EQ(CapsuleTransition::duration(true), 100);
    const auto curve = CapsuleTransition::easing(true);
    for (const double p : {0.0, 0.1, 0.3, 0.5, 0.8, 1.0}) EXPECT_NEAR(curve.valueForProgress(p), easeOut(p), 2e-3) << p;
}

TEST(CapsuleTransitionTest, OnlyANewPhaseOrExpansionOfAShownCapsuleMovesTheLayout) {
    using Phase = DictationPresentation::Phase;
    CapsuleModel model;
    int moves = 0;
    QObject::connect(&model, &CapsuleModel::layoutTransition, [&] { ++moves; });
    const QUuid id = QUuid::createUuid();
    DictationPresentation presentation;
    // The presentation is set again even when a step changes only the model, so those steps also
    // show that an equal presentation moves nothing.
    const auto step = [&](const char* what, auto&& change, int expected) {
        const int before = moves;
        change();
        model.setPresentation(presentation);
        EXPECT_EQ(moves - before, expected) << what;
    };
    step(
        "appearing", [&] { presentation.begin(id, Phase::listening()); }, 0);
    step(
        "the time", [&] { model.setElapsed(3); }, 0);
    step(
        "the first live text expands",
        [&] {
            presentation.beginPreview(1, id);
            presentation.updatePreview(QStringLiteral("hello"), 1, id);
        },
        1);
    // A longer text in a box that is already open is no new expansion.
    step(
        "more live text", [&] { presentation.updatePreview(QString(120, QLatin1Char('w')), 1, id); }, 0);
    step(
        "stopping", [&] { presentation.transition(Phase::transcribing(), id); }, 1);
    step(
        "new actions", [&] { model.setActions(CapsuleActions{}); }, 0);
    step(
        "a result",
        [&] {
            presentation.transition(
                Phase::result(
                    {DictationResult::Kind::pasteSent, QStringLiteral("hello"), id, QStringLiteral("Pasted"), {}}),
                id);
        },
        1);
    step(
        "hiding", [&] { presentation.transition(Phase::hidden(), id); }, 0);
}

}  // namespace
}  // namespace quillora
