#include "app/models/permission_state.h"

namespace quillora {

void PermissionState::setAccessibility(bool granted) {
    if (granted == m_permissions.accessibility) return;
    m_permissions.accessibility = granted;
    Q_EMIT changed();
}

void PermissionState::setMicrophone(bool granted) {
    if (granted == m_permissions.microphone) return;
    m_permissions.microphone = granted;
    Q_EMIT changed();
}

}  // namespace quillora
