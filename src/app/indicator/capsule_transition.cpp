/*
 * Computes the closed form of an underdamped spring and wraps it as a Qt easing curve. The spring
 * runs in seconds while Qt asks by progress from 0 to 1, so the settle time links the two: it is
 * both the animation's length and the factor that turns progress back into seconds.
 */
#include "app/indicator/capsule_transition.h"

#include "design/quillora_design.h"

#include <cmath>
#include <numbers>

namespace quillora {

namespace {

constexpr auto spring = QuilloraDesign::transition;
// `ringing` takes the root of 1 minus the squared fraction and is divided by: a fraction of 1
// would give zero, a larger one no real number.
static_assert(spring.dampingFraction > 0 && spring.dampingFraction < 1, "the capsule's spring is underdamped");

// With a response of 0.5 and a fraction of 0.8, omega is 12.57, decay 10.05 and ringing 7.54, so
// settleSeconds() gives about 0.738 and the duration is 738 ms.
const double omega = 2 * std::numbers::pi / spring.response;
const double decay = spring.dampingFraction * omega;
const double ringing = omega * std::sqrt(1 - spring.dampingFraction * spring.dampingFraction);

// The oscillation's envelope falls below a thousandth of the distance here.
double settleSeconds() { return std::log(1000 * omega / ringing) / decay; }

qreal springEasing(qreal progress) {
    // Lands exactly on the target; the formula would still be up to a thousandth off.
    if (progress >= 1) return 1;
    return CapsuleTransition::spring(progress * settleSeconds());
}

}  // namespace

double CapsuleTransition::spring(double seconds) {
    if (seconds <= 0) return 0;
    // The sine term cancels the cosine's decay at time 0, so the motion starts with no speed.
    return 1 -
           std::exp(-decay * seconds) * (std::cos(ringing * seconds) + decay / ringing * std::sin(ringing * seconds));
}

int CapsuleTransition::duration(bool reduced) {
    const auto transition = QuilloraDesign::transitionFor(reduced);
    if (transition.kind == QuilloraDesign::Transition::Kind::easeOut)
        return int(std::lround(transition.duration * 1000));
    // Rounded up so that the animation is not shorter than the settling.
    return int(std::ceil(settleSeconds() * 1000));
}

QEasingCurve CapsuleTransition::easing(bool reduced) {
    if (QuilloraDesign::transitionFor(reduced).kind == QuilloraDesign::Transition::Kind::easeOut) {
        // The standard ease-out: control points (0, 0) and (0.58, 1).
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return curve;
    }
    QEasingCurve curve;
    curve.setCustomType(springEasing);
    return curve;
}

}  // namespace quillora
