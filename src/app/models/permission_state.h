#pragma once

#include "kit/dictation/capabilities.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// Whether the Accessibility permission is granted, as the rows read it. The controller's
// permissions model provides it; tests set it.
class PermissionState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool accessibility READ accessibility WRITE setAccessibility NOTIFY changed)
    Q_PROPERTY(bool microphone READ microphone WRITE setMicrophone NOTIFY changed)
public:
    explicit PermissionState(QObject* parent = nullptr) : QObject(parent) {}
    [[nodiscard]] const Permissions& permissions() const { return m_permissions; }
    [[nodiscard]] bool accessibility() const { return m_permissions.accessibility; }
    void setAccessibility(bool granted);
    [[nodiscard]] bool microphone() const { return m_permissions.microphone; }
    void setMicrophone(bool granted);
Q_SIGNALS:
    void changed();

private:
    Permissions m_permissions;
};

}  // namespace quillora
