#include "kit/dictation/pearl_voice_envelope.h"

#include <cmath>

namespace quillora {

double PearlVoiceEnvelope::update(double level, double elapsed) {
    double target = level;
    if (!std::isfinite(level) || level < noiseFloor) {
        target = 0;
    } else if (level >= 1) {
        target = 1;
    }
    // A gap in the ticks (or a bad reading) must not make the level jump.
    const double step = std::isfinite(elapsed) && elapsed >= 0 ? std::fmin(elapsed, maximumStep) : 0;
    const double timeConstant = target > m_value ? attack : release;
    m_value += (target - m_value) * (1 - std::exp(-step / timeConstant));
    if (m_value < silence) m_value = 0;
    return m_value;
}

}  // namespace quillora
