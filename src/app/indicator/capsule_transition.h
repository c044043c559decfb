#pragma once

#include <QEasingCurve>

namespace quillora {

// The design transition as Qt Quick runs it on the capsule's layout: the spring as an easing curve
// over the time it takes to settle, or the short ease-out when motion is reduced.
struct CapsuleTransition {
    // How far a spring of the design transition, released at rest from 0 toward 1, has come.
    [[nodiscard]] static double spring(double seconds);
    // Milliseconds: the spring's until it stays within a thousandth of its distance, else the ease-out's.
    [[nodiscard]] static int duration(bool reduced);
    [[nodiscard]] static QEasingCurve easing(bool reduced);
};

}  // namespace quillora
