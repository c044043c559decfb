#include "design/pearl_action.h"

#include "design/quillora_design.h"

#include <QQmlEngine>

namespace quillora {

SurfaceEnvironment::SurfaceEnvironment(QObject* attachee)
    : QObject(attachee), m_item(qobject_cast<QQuickItem*>(attachee)) {
    if (m_item) connect(m_item, &QQuickItem::parentChanged, this, &SurfaceEnvironment::refresh);
    refresh();
}

SurfaceEnvironment* SurfaceEnvironment::qmlAttachedProperties(QObject* object) {
    return new SurfaceEnvironment(object);
}

bool SurfaceEnvironment::drawsSurfacesSolid(const QQuickItem* item) {
    for (auto* at = item; at; at = at->parentItem()) {
        auto* attached = qobject_cast<SurfaceEnvironment*>(qmlAttachedPropertiesObject<SurfaceEnvironment>(at, false));
        if (attached && attached->m_explicit) return *attached->m_explicit;
    }
    return false;
}

void SurfaceEnvironment::setDrawsSurfacesSolid(bool on) {
    m_explicit = on;
    refresh();
    if (m_item) refreshDescendants(m_item);
}

void SurfaceEnvironment::reset() {
    m_explicit.reset();
    refresh();
    if (m_item) refreshDescendants(m_item);
}

void SurfaceEnvironment::refresh() {
    const bool value = m_explicit ? *m_explicit : (m_item && drawsSurfacesSolid(m_item->parentItem()));
    if (value == m_value) return;
    m_value = value;
    Q_EMIT drawsSurfacesSolidChanged();
}

void SurfaceEnvironment::refreshDescendants(QQuickItem* item) {
    for (auto* child : item->childItems()) {
        auto* attached =
            qobject_cast<SurfaceEnvironment*>(qmlAttachedPropertiesObject<SurfaceEnvironment>(child, false));
        if (attached) {
            if (attached->m_explicit) continue;
            attached->refresh();
        }
        refreshDescendants(child);
    }
}

PearlAction::Look PearlAction::look(const Flags& flags) {
    const auto size = flags.inRow ? ControlSize::regular : ControlSize::large;
    if (flags.primary && flags.inFloatingPanel) return {Style::panelPrimary, false, size};
    if (flags.primary) {
        // Solid surfaces leave the window's primary action on glass: only the system settings change it.
        const bool bordered = flags.opaque || flags.increasedContrast;
        return {bordered ? Style::primaryBordered : Style::primaryGlass, false, size};
    }
    if (flags.opaque || flags.increasedContrast || flags.drawnSolid) return {Style::bordered, true, size};
    return {Style::glass, true, size};
}

PearlAction::PearlAction(QObject* parent) : QObject(parent) {
    connect(QuilloraDesign::shared(), &QuilloraDesign::colorsChanged, this, &PearlAction::lookChanged);
}

QColor PearlAction::labelColor() const {
    const auto* design = QuilloraDesign::shared();
    switch (style()) {
    case Style::panelPrimary: return m_enabled ? design->onAccent() : design->secondary();
    case Style::primaryGlass:
    case Style::primaryBordered: return m_enabled && m_windowActive ? design->onAccent() : design->secondary();
    case Style::bordered:
    case Style::glass:
        // A destructive action keeps its style and says what it does in the failure colour.
        if (!m_enabled) return design->secondary();
        return m_destructive ? design->failure() : design->primary();
    }
    return design->primary();
}

QColor PearlAction::fillColor() const {
    const auto* design = QuilloraDesign::shared();
    switch (style()) {
    case Style::panelPrimary: return m_enabled ? design->accent() : design->elevated();
    case Style::primaryGlass:
    case Style::primaryBordered: return m_destructive ? design->failure() : design->accent();
    case Style::bordered: return design->elevated();
    case Style::glass: {
        QColor c = design->primary();
        c.setAlphaF(float(DesignOpacity::chip));
        return c;
    }
    }
    return Qt::transparent;
}

QColor PearlAction::borderColor() const {
    const auto* design = QuilloraDesign::shared();
    QColor c = design->primary();
    switch (style()) {
    case Style::panelPrimary:
    case Style::primaryGlass:
    case Style::glass: return Qt::transparent;
    case Style::primaryBordered:
    case Style::bordered: c.setAlphaF(m_increasedContrast ? 0.5f : 0.2f); return c;
    }
    return Qt::transparent;
}

double PearlAction::horizontalPadding() const {
    if (style() == Style::panelPrimary) return 16;
    return controlSize() == ControlSize::large ? 14 : 10;
}

double PearlAction::verticalPadding() const {
    if (style() == Style::panelPrimary) return 10;
    return controlSize() == ControlSize::large ? 7 : 4;
}

}  // namespace quillora
