#include "app/models/appearance_settings.h"

#include "app/models/system_appearance.h"
#include "foundation/defaults.h"
#include "foundation/settings_catalogue.h"

namespace quillora {

AppearanceSettings::AppearanceSettings(Defaults& defaults, Apply apply, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_apply(std::move(apply)) {
    if (!m_apply) m_apply = [](AppAppearance appearance) { SystemAppearance::shared().apply(appearance); };
    const auto fallback = AppAppearances::from(Settings::Shell::appearance.fallback);
    m_appearance = AppAppearances::from(m_defaults.read(Settings::Shell::appearance)).value_or(*fallback);
}

void AppearanceSettings::setAppearance(AppAppearance appearance) {
    const bool changed = m_appearance != appearance;
    m_appearance = appearance;
    if (changed) Q_EMIT appearanceChanged();
    m_defaults.write(Settings::Shell::appearance, AppAppearances::rawValue(appearance));
    m_apply(appearance);
}

void AppearanceSettings::setRawAppearance(const QString& raw) {
    if (const auto appearance = AppAppearances::from(raw)) setAppearance(*appearance);
}

void AppearanceSettings::applyCurrent() { m_apply(m_appearance); }

void AppearanceSettings::follow(SystemAppearance& system) {
    connect(&system, &SystemAppearance::changed, this, &AppearanceSettings::applyCurrent);
}

}  // namespace quillora
