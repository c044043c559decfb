#include "app/models/appearance_settings.h"

#include "app/models/system_appearance.h"
#include "foundation/defaults.h"

namespace quillora {

AppearanceSettings::AppearanceSettings(Defaults& defaults, Apply apply, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_apply(std::move(apply)) {
    if (!m_apply) m_apply = [](AppAppearance appearance) { SystemAppearance::shared().apply(appearance); };
    m_appearance = AppAppearances::from(m_defaults.stringValue(QString::fromLatin1(key)).value_or(QString()))
                       .value_or(AppAppearance::system);
}

void AppearanceSettings::setAppearance(AppAppearance appearance) {
    const bool changed = m_appearance != appearance;
    m_appearance = appearance;
    if (changed) Q_EMIT appearanceChanged();
    m_defaults.set(QString::fromLatin1(key), AppAppearances::rawValue(appearance));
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
