#include "desktop/accessibility/live_ax_node.h"

#include "desktop/accessibility/ax_support.h"

namespace quillora {

QString LiveAXNode::string(const QString& attribute) const {
    const auto value = AXSupport::attribute(*m_bus, m_element, attribute);
    if (!value || value->metaType() != QMetaType::fromType<QString>()) return {};
    return value->toString();
}

QString LiveAXNode::role() const { return string(QStringLiteral("AXRole")).remove(QStringLiteral("AX")); }

QString LiveAXNode::subrole() const { return string(QStringLiteral("AXSubrole")).remove(QStringLiteral("AX")); }

QString LiveAXNode::label() const {
    for (const auto& attribute :
         {QStringLiteral("AXTitle"), QStringLiteral("AXDescription"), QStringLiteral("AXValue")}) {
        auto text = string(attribute);
        if (!text.isEmpty()) return text;
    }
    return {};
}

QString LiveAXNode::identifier() const {
    for (const auto& attribute : {QStringLiteral("AXIdentifier"), QStringLiteral("AXDOMIdentifier")}) {
        auto text = string(attribute);
        if (!text.isEmpty()) return text;
    }
    return {};
}

QStringList LiveAXNode::classes() const {
    const auto value = AXSupport::attribute(*m_bus, m_element, QStringLiteral("AXDOMClassList"));
    if (!value || value->metaType() != QMetaType::fromType<QStringList>()) return {};
    return value->toStringList();
}

std::vector<std::unique_ptr<AXNode>> LiveAXNode::children() const {
    std::vector<std::unique_ptr<AXNode>> nodes;
    const auto value = AXSupport::attribute(*m_bus, m_element, QStringLiteral("AXChildren"));
    if (!value || value->metaType() != QMetaType::fromType<QList<AXElement>>()) return nodes;
    for (const auto& child : value->value<QList<AXElement>>()) {
        nodes.push_back(std::make_unique<LiveAXNode>(m_bus, child));
    }
    return nodes;
}

}  // namespace quillora
