#pragma once

#include <QString>

#include <array>
#include <optional>

namespace quillora {

// The user's choice of how the windows and panels look.
enum class AppAppearance { light, dark, system };

namespace AppAppearances {

inline constexpr std::array all{AppAppearance::light, AppAppearance::dark, AppAppearance::system};
// The stored value: "light", "dark" or "system".
[[nodiscard]] QString rawValue(AppAppearance appearance);
// Exactly one of the stored values; nothing for any other string, whatever its letter case.
[[nodiscard]] std::optional<AppAppearance> from(const QString& raw);

}  // namespace AppAppearances

}  // namespace quillora
