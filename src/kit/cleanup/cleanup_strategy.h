#pragma once

#include <QString>
#include <optional>

namespace quillora {

class Defaults;

// The cleanup strategy that applies in every application.
enum class CleanupStrategy { off, simple, localModel };

[[nodiscard]] QString rawValue(CleanupStrategy strategy);
[[nodiscard]] std::optional<CleanupStrategy> cleanupStrategyFromRaw(const QString& raw);

namespace CleanupStrategies {

inline const QString key = QStringLiteral("CleanupStrategy");
inline const QString legacyKey = QStringLiteral("TranscriptStyle");

// The stored strategy; a missing or unknown value reads as `simple`. Never changes the store.
[[nodiscard]] CleanupStrategy stored(const Defaults& defaults);
// One-time start-up move from the legacy transcript style; runs before the grants are settled.
void migrate(Defaults& defaults);

}  // namespace CleanupStrategies

}  // namespace quillora
