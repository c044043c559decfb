#pragma once

#include "foundation/settings_catalogue.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillora {

class Defaults;

// The five pages of Settings, in the order of their segments.
enum class SettingsSection { general, recording, privacy, storage, advanced };

namespace SettingsSections {
inline const QString& key = Settings::Shell::settingsSection.key;

[[nodiscard]] const QList<SettingsSection>& allCases();
[[nodiscard]] QString rawValue(SettingsSection section);
[[nodiscard]] std::optional<SettingsSection> fromRaw(const QString& raw);
// The segment's label, which is also the form older versions stored.
[[nodiscard]] QString title(SettingsSection section);

// The stored section; General when none is stored or the stored text is no raw value.
[[nodiscard]] SettingsSection stored(const Defaults& defaults);
void store(Defaults& defaults, SettingsSection section);
// Rewrites a stored title as its raw value, once at launch; anything else stays as it is.
void migrate(Defaults& defaults);
}  // namespace SettingsSections

}  // namespace quillora
