#pragma once

#include <QString>

namespace quillora {

// One stored setting of the user-defaults store: its key, the type its value is stored as, and the
// value a read gives when nothing of that type is stored. Owners whose values have richer types
// (enums, records) convert at their own edge; the store only ever sees the stored type.
template <typename T>
struct Setting {
    QString key;
    T fallback{};
};

// Settings whose keys share a prefix, one per name (a microphone's calibration).
template <typename T>
struct SettingFamily {
    QString prefix;

    [[nodiscard]] Setting<T> operator()(const QString& name) const { return {prefix + name, T{}}; }
    [[nodiscard]] bool holds(const QString& key) const { return key.startsWith(prefix); }
};

}  // namespace quillora
