#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quillora {

class Defaults;

// The page the Settings section shows, stored under "SettingsSection" by its raw value.
enum class SettingsSection { general, recording, privacy, storage, advanced };

namespace SettingsSections {

inline const QString key = QStringLiteral("SettingsSection");

[[nodiscard]] const QList<SettingsSection>& allCases();
[[nodiscard]] QString rawValue(SettingsSection section);
[[nodiscard]] QString title(SettingsSection section);
[[nodiscard]] std::optional<SettingsSection> fromRaw(const QString& raw);
// Rewrites a section stored by its title, as older versions did, to its raw value.
void migrate(Defaults& defaults);

}  // namespace SettingsSections

}  // namespace quillora
