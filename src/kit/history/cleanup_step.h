#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace quillora {

// A cleanup step that changed a transcript; an entry's `cleanup` column holds the raw values joined by "+".
enum class CleanupStep { simple, localModel, layout };

[[nodiscard]] QString cleanupStepRawValue(CleanupStep step);
[[nodiscard]] QString cleanupStepLabel(CleanupStep step);

namespace CleanupSteps {
// The stored form of a list of steps; nothing for an empty list.
[[nodiscard]] std::optional<QString> stored(const std::vector<CleanupStep>& steps);
// The steps a stored text names: raw values joined by "+", or labels joined by ", " (older rows).
[[nodiscard]] std::optional<std::vector<CleanupStep>> steps(const QString& text);
}  // namespace CleanupSteps

// How the writing context of a dictation was picked; `fallback` is stored as "default".
enum class WritingSource { chosen, rule, model, fallback };

[[nodiscard]] QString writingSourceRawValue(WritingSource source);
[[nodiscard]] std::optional<WritingSource> writingSourceFrom(const QString& raw);

}  // namespace quillora
