#include "design/setting_row_look.h"

#include "design/quillora_design.h"

#include <QCoreApplication>

namespace quillora {

SettingRowLook::SettingRowLook(QObject* parent) : QObject(parent) {
    connect(QuilloraDesign::shared(), &QuilloraDesign::colorsChanged, this, &SettingRowLook::lookChanged);
}

QString SettingRowLook::accessibleTitle(const QString& title, std::optional<bool> done) {
    if (!done) return title;
    const QString word = *done ? QCoreApplication::translate("SettingRow", "done")
                               : QCoreApplication::translate("SettingRow", "needs attention");
    return QCoreApplication::translate("SettingRow", "%1, %2").arg(title, word);
}

std::optional<bool> SettingRowLook::doneFrom(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toBool();
}

QVariant SettingRowLook::done() const { return m_done ? QVariant(*m_done) : QVariant(); }

void SettingRowLook::setDone(const QVariant& done) {
    const auto value = doneFrom(done);
    if (value == m_done) return;
    m_done = value;
    Q_EMIT lookChanged();
}

void SettingRowLook::setTitle(const QString& title) {
    if (m_title == title) return;
    m_title = title;
    Q_EMIT lookChanged();
}

void SettingRowLook::setAccessibilityTextSize(bool on) {
    if (m_accessibilityTextSize == on) return;
    m_accessibilityTextSize = on;
    Q_EMIT lookChanged();
}

QString SettingRowLook::markSymbol() const {
    if (!m_done) return {};
    return *m_done ? QStringLiteral("checkmark") : QStringLiteral("exclamationmark");
}

QColor SettingRowLook::markColor() const {
    if (!m_done) return Qt::transparent;
    const auto* design = QuilloraDesign::shared();
    return *m_done ? design->success() : design->attention();
}

QColor SettingRowLook::markBackground() const {
    QColor c = markColor();
    if (m_done) c.setAlphaF(float(DesignOpacity::mark));
    return c;
}

}  // namespace quillora
