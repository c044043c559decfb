#pragma once

#include "context/contexts/ax_node.h"
#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/accessibility/ax_element.h"

#include <memory>

namespace quillora {

// A live accessible object as an AXNode: every getter asks the application again.
class LiveAXNode : public AXNode {
public:
    LiveAXNode(std::shared_ptr<const AccessibilityBus> bus, AXElement element)
        : m_bus(std::move(bus)), m_element(std::move(element)) {}

    [[nodiscard]] const AXElement& element() const { return m_element; }

    [[nodiscard]] QString role() const override;
    [[nodiscard]] QString subrole() const override;
    [[nodiscard]] QString label() const override;
    [[nodiscard]] QString identifier() const override;
    [[nodiscard]] QStringList classes() const override;
    [[nodiscard]] std::vector<std::unique_ptr<AXNode>> children() const override;

private:
    [[nodiscard]] QString string(const QString& attribute) const;

    std::shared_ptr<const AccessibilityBus> m_bus;
    AXElement m_element;
};

}  // namespace quillora
