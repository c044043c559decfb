#pragma once

namespace quillora {

// Smooths the meter's audio level for the recording indicator: rises fast, falls slower, ignores
// a low noise floor and settles to exactly zero in silence.
class PearlVoiceEnvelope {
public:
    static constexpr double noiseFloor = 0.025;
    static constexpr double maximumStep = 0.25;
    static constexpr double attack = 0.045;
    static constexpr double release = 0.18;
    static constexpr double silence = 0.002;

    // Starts silent; a start value lets a caller (or a test) resume from a known level.
    explicit PearlVoiceEnvelope(double value = 0) : m_value(value) {}

    [[nodiscard]] double value() const { return m_value; }

    // `level` is nominally 0 to 1; `elapsed` is the time since the previous update in seconds.
    double update(double level, double elapsed);
    void reset() { m_value = 0; }

private:
    double m_value = 0;
};

}  // namespace quillora
