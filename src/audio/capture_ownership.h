#pragma once

#include <QUuid>

#include <optional>

namespace quillora {

// What the microphone is held for.
enum class CapturePurpose { dictation, practice, microphoneTest, calibration };

// Who holds the microphone; equal only when both id and purpose are.
struct CaptureIdentity {
    QUuid id;
    CapturePurpose purpose = CapturePurpose::dictation;
    bool operator==(const CaptureIdentity&) const = default;
};

// One owner of the microphone at a time. A release by a stale or different owner changes nothing.
class CaptureOwnership {
public:
    bool acquire(const CaptureIdentity& identity) {
        if (m_identity) return false;
        m_identity = identity;
        return true;
    }
    void release(const CaptureIdentity& identity) {
        if (m_identity == identity) m_identity.reset();
    }
    [[nodiscard]] const std::optional<CaptureIdentity>& identity() const { return m_identity; }

private:
    std::optional<CaptureIdentity> m_identity;
};

}  // namespace quillora
