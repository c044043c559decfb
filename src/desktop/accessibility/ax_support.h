#pragma once

#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/accessibility/ax_element.h"

#include <QSet>
#include <QString>
#include <QVariant>

#include <optional>

namespace quillora {

class X11Workspace;

// The shared pieces of the readers and the preparation. Every operation only reads.
namespace AXSupport {

struct Frontmost {
    qint32 pid = 0;
    QString bundleID;
};

// The frontmost application unless accessibility is off, it is this process, or its bundle
// identifier is excluded; "" for an application without one.
[[nodiscard]] std::optional<Frontmost> frontmostApp(const QSet<QString>& excluding, const AccessibilityBus& bus,
                                                    X11Workspace& workspace);
// The application's root element with the time-out set; nothing when it has no accessible root.
[[nodiscard]] std::optional<AXElement> application(const AccessibilityBus& bus, qint32 pid, float timeout);
// The value of an attribute, nothing on any error.
[[nodiscard]] std::optional<QVariant> attribute(const AccessibilityBus& bus, const AXElement& element,
                                                const QString& name);
[[nodiscard]] std::optional<AXElement> element(const AccessibilityBus& bus, const AXElement& element,
                                               const QString& name);

}  // namespace AXSupport

}  // namespace quillora
