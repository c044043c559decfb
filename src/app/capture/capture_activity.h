#pragma once

#include <QUuid>

namespace quillora {

// What the microphone is being used for. A dictation and a practice dictation carry the
// dictation's id; the other cases carry none.
class CaptureActivity {
public:
    enum class Kind { dictation, practice, idle, calibration, microphoneTest };

    [[nodiscard]] static CaptureActivity dictation(QUuid id) { return {Kind::dictation, id}; }
    [[nodiscard]] static CaptureActivity practice(QUuid id) { return {Kind::practice, id}; }
    [[nodiscard]] static CaptureActivity idle() { return {Kind::idle, {}}; }
    [[nodiscard]] static CaptureActivity calibration() { return {Kind::calibration, {}}; }
    [[nodiscard]] static CaptureActivity microphoneTest() { return {Kind::microphoneTest, {}}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The dictation's id; null for the cases without one.
    [[nodiscard]] QUuid dictationID() const { return m_id; }

    bool operator==(const CaptureActivity&) const = default;

private:
    CaptureActivity(Kind kind, QUuid id) : m_kind(kind), m_id(id) {}

    Kind m_kind;
    QUuid m_id;
};

}  // namespace quillora
