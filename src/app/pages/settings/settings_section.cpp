#include "app/pages/settings/settings_section.h"

#include "foundation/defaults.h"

namespace quillora::SettingsSections {

const QList<SettingsSection>& allCases() {
    static const QList<SettingsSection> cases{SettingsSection::general, SettingsSection::recording,
                                              SettingsSection::privacy, SettingsSection::storage,
                                              SettingsSection::advanced};
    return cases;
}

QString rawValue(SettingsSection section) {
    switch (section) {
    case SettingsSection::general: return QStringLiteral("general");
    case SettingsSection::recording: return QStringLiteral("recording");
    case SettingsSection::privacy: return QStringLiteral("privacy");
    case SettingsSection::storage: return QStringLiteral("storage");
    case SettingsSection::advanced: return QStringLiteral("advanced");
    }
    return QStringLiteral("general");
}

std::optional<SettingsSection> fromRaw(const QString& raw) {
    for (const SettingsSection section : allCases())
        if (rawValue(section) == raw) return section;
    return std::nullopt;
}

QString title(SettingsSection section) {
    switch (section) {
    case SettingsSection::general: return QStringLiteral("General");
    case SettingsSection::recording: return QStringLiteral("Recording");
    case SettingsSection::privacy: return QStringLiteral("Privacy & Resources");
    case SettingsSection::storage: return QStringLiteral("Storage");
    case SettingsSection::advanced: return QStringLiteral("Advanced");
    }
    return QStringLiteral("General");
}

SettingsSection stored(const Defaults& defaults) {
    const auto fallback = fromRaw(Settings::Shell::settingsSection.fallback);
    return fromRaw(defaults.read(Settings::Shell::settingsSection)).value_or(*fallback);
}

void store(Defaults& defaults, SettingsSection section) {
    defaults.write(Settings::Shell::settingsSection, rawValue(section));
}

void migrate(Defaults& defaults) {
    const auto raw = defaults.stored(Settings::Shell::settingsSection);
    if (!raw || fromRaw(*raw)) return;
    for (const SettingsSection section : allCases())
        if (title(section) == *raw) {
            store(defaults, section);
            return;
        }
}

}  // namespace quillora::SettingsSections
