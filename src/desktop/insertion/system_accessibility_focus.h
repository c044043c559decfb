#pragma once

#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/insertion/accessibility_focus_access.h"

#include <memory>

namespace quillora {

class X11Workspace;

// The seam over the accessibility bus and the X11 workspace.
class SystemAccessibilityFocus : public AccessibilityFocusAccess {
public:
    explicit SystemAccessibilityFocus(std::shared_ptr<AccessibilityBus> bus = AccessibilityBus::shared(),
                                      X11Workspace* workspace = nullptr);

    [[nodiscard]] bool trusted() const override;
    [[nodiscard]] std::optional<AccessibilityApplication> frontmost() override;
    [[nodiscard]] std::pair<AXError, std::optional<AXElement>> focused(
        const std::optional<AccessibilityApplication>& application, float timeout) override;
    [[nodiscard]] std::optional<QString> string(const AXElement& element, std::int64_t lower,
                                                std::int64_t upper) override;
    [[nodiscard]] AXValue attribute(const AXElement& element, const QString& name) override;
    [[nodiscard]] AXError pid(const AXElement& element, qint32& pid) override;
    void setTimeout(AXElement& element, float seconds) override { element.timeout = seconds; }
    [[nodiscard]] QString applicationName(qint32 pid) override;

    [[nodiscard]] const std::shared_ptr<AccessibilityBus>& bus() const { return m_bus; }

private:
    std::shared_ptr<AccessibilityBus> m_bus;
    X11Workspace& m_workspace;
};

}  // namespace quillora
