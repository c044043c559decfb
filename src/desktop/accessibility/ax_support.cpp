#include "desktop/accessibility/ax_support.h"

#include "desktop/accessibility/ax_attributes.h"
#include "desktop/x11/x11_workspace.h"

#include <unistd.h>

namespace quillora::AXSupport {

std::optional<Frontmost> frontmostApp(const QSet<QString>& excluding, const AccessibilityBus& bus,
                                      X11Workspace& workspace) {
    if (!bus.isTrusted()) return std::nullopt;
    const auto app = workspace.frontmost();
    if (!app) return std::nullopt;
    if (app->pid == qint32(::getpid()) || excluding.contains(app->bundleID)) return std::nullopt;
    return Frontmost{app->pid, app->bundleID};
}

std::optional<AXElement> application(const AccessibilityBus& bus, qint32 pid, float timeout) {
    auto found = bus.application(pid, timeout);
    if (!found) return std::nullopt;
    found->timeout = timeout;
    return found;
}

std::optional<QVariant> attribute(const AccessibilityBus& bus, const AXElement& element, const QString& name) {
    auto result = AXAttributes::copy(bus, element, name);
    if (result.code != AXErrorCode::success || !result.value.isValid()) return std::nullopt;
    return result.value;
}

std::optional<AXElement> element(const AccessibilityBus& bus, const AXElement& element, const QString& name) {
    const auto value = attribute(bus, element, name);
    if (!value || value->metaType() != QMetaType::fromType<AXElement>()) return std::nullopt;
    return value->value<AXElement>();
}

}  // namespace quillora::AXSupport
