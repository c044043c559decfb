#include "desktop/insertion/system_accessibility_focus.h"

#include "desktop/x11/x11_workspace.h"

namespace quillora {

SystemAccessibilityFocus::SystemAccessibilityFocus(std::shared_ptr<AccessibilityBus> bus, X11Workspace* workspace)
    : m_bus(std::move(bus)), m_workspace(workspace ? *workspace : X11Workspace::shared()) {}

bool SystemAccessibilityFocus::trusted() const { return m_bus && m_bus->isTrusted(); }

std::optional<AccessibilityApplication> SystemAccessibilityFocus::frontmost() {
    const auto app = m_workspace.frontmost();
    if (!app) return std::nullopt;
    return AccessibilityApplication(*app);
}

std::pair<AXError, std::optional<AXElement>> SystemAccessibilityFocus::focused(
    const std::optional<AccessibilityApplication>& application, float timeout) {
    AXElement root = AXElement::systemWide();
    root.timeout = timeout;
    if (application) {
        const auto found = m_bus->application(application->pid, timeout);
        if (!found) return {m_bus->isTrusted() ? AXErrorCode::cannotComplete : AXErrorCode::apiDisabled, std::nullopt};
        root = *found;
    }
    const auto value = AXAttributes::copy(*m_bus, root, QStringLiteral("AXFocusedUIElement"));
    if (value.code != AXErrorCode::success) return {value.code, std::nullopt};
    if (value.value.metaType() != QMetaType::fromType<AXElement>()) return {AXErrorCode::noValue, std::nullopt};
    return {AXErrorCode::success, value.value.value<AXElement>()};
}

std::optional<QString> SystemAccessibilityFocus::string(const AXElement& element, std::int64_t lower,
                                                        std::int64_t upper) {
    if (upper <= lower) return QString();
    const auto value = AXAttributes::stringForRange(*m_bus, element, {lower, upper - lower});
    if (value.code != AXErrorCode::success || value.value.metaType() != QMetaType::fromType<QString>())
        return std::nullopt;
    return value.value.toString();
}

AXValue SystemAccessibilityFocus::attribute(const AXElement& element, const QString& name) {
    return AXAttributes::copy(*m_bus, element, name);
}

AXError SystemAccessibilityFocus::pid(const AXElement& element, qint32& pid) {
    return AXAttributes::pid(*m_bus, element, pid);
}

QString SystemAccessibilityFocus::applicationName(qint32 pid) {
    const auto app = m_workspace.running(pid);
    return app ? app->name : QString();
}

}  // namespace quillora
