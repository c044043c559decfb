#include "kit/cleanup/cleanup_strategy.h"

#include <array>
#include <utility>

#include "foundation/defaults.h"

namespace quillora {

namespace {

constexpr std::array<std::pair<CleanupStrategy, const char*>, 3> rawStrategies{{
    {CleanupStrategy::off, "off"},
    {CleanupStrategy::simple, "simple"},
    {CleanupStrategy::localModel, "localModel"},
}};

}  // namespace

QString rawValue(CleanupStrategy strategy) {
    for (const auto& [value, raw] : rawStrategies) {
        if (value == strategy) return QString::fromLatin1(raw);
    }
    return {};
}

std::optional<CleanupStrategy> cleanupStrategyFromRaw(const QString& raw) {
    for (const auto& [value, text] : rawStrategies) {
        if (raw == QLatin1String(text)) return value;
    }
    return std::nullopt;
}

namespace CleanupStrategies {

CleanupStrategy stored(const Defaults& defaults) {
    const auto raw = defaults.stringValue(key);
    if (!raw) return CleanupStrategy::simple;
    return cleanupStrategyFromRaw(*raw).value_or(CleanupStrategy::simple);
}

void migrate(Defaults& defaults) {
    if (!defaults.contains(legacyKey)) return;
    if (!defaults.contains(key)) {
        const bool verbatim = defaults.stringValue(legacyKey) == QStringLiteral("verbatim");
        defaults.set(key, rawValue(verbatim ? CleanupStrategy::off : CleanupStrategy::simple));
    }
    defaults.remove(legacyKey);
}

}  // namespace CleanupStrategies

}  // namespace quillora
