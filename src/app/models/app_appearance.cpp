#include "app/models/app_appearance.h"

namespace quillora::AppAppearances {

QString rawValue(AppAppearance appearance) {
    switch (appearance) {
    case AppAppearance::light: return QStringLiteral("light");
    case AppAppearance::dark: return QStringLiteral("dark");
    case AppAppearance::system: return QStringLiteral("system");
    }
    return {};
}

std::optional<AppAppearance> from(const QString& raw) {
    for (const auto appearance : all)
        if (rawValue(appearance) == raw) return appearance;
    return std::nullopt;
}

}  // namespace quillora::AppAppearances
