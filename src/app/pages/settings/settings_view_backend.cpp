#include "app/pages/settings/settings_view_backend.h"

namespace quillora {

void SettingsViewBackend::setDefaults(Defaults* defaults) {
    if (defaults == m_defaults) return;
    m_defaults = defaults;
    const SettingsSection stored = defaults ? SettingsSections::stored(*defaults) : SettingsSection::general;
    const bool moved = stored != m_section;
    m_section = stored;
    Q_EMIT defaultsChanged();
    if (moved) Q_EMIT sectionChanged();
}

void SettingsViewBackend::setSection(const QString& raw) {
    const auto section = SettingsSections::fromRaw(raw);
    if (!section) return;
    if (m_defaults) SettingsSections::store(*m_defaults, *section);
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
