#include "settings_view_backend.h"

namespace quillora {

void SettingsViewBackend::setController(PageController* controller) {
    if (controller == m_controller) return;
    m_controller = controller;
    const SettingsSection stored =
        controller && controller->defaults() ? SettingsSections::stored(*controller->defaults()) : SettingsSection::general;
    const bool moved = stored != m_section;
    m_section = stored;
    Q_EMIT controllerChanged();
    if (moved) Q_EMIT sectionChanged();
}

void SettingsViewBackend::setSection(const QString& raw) {
    const auto section = SettingsSections::fromRaw(raw);
    if (!section) return;
    if (m_controller && m_controller->defaults()) SettingsSections::store(*m_controller->defaults(), *section);
    if (*section == m_section) return;
    m_section = *section;
    Q_EMIT sectionChanged();
}

QStringList SettingsViewBackend::titles() {
    QStringList list;
    for (const SettingsSection section : SettingsSections::allCases()) list << SettingsSections::title(section);
    return list;
}

QStringList SettingsViewBackend::sections() {
    QStringList list;
    for (const SettingsSection section : SettingsSections::allCases()) list << SettingsSections::rawValue(section);
    return list;
}

}  // namespace quillora
