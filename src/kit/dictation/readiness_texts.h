#pragma once

#include "kit/dictation/dictation_trigger.h"
#include "kit/dictation/readiness.h"

#include <QString>

namespace quillora::ReadinessTexts {

// The headline of a readiness state: "Ready" exactly when dictation can start.
[[nodiscard]] QString title(const Readiness& readiness);
// How to dictate, or what dictation waits for. `shortcut` is the binding's display name.
[[nodiscard]] QString detail(const Readiness& readiness, const QString& shortcut, DictationTriggerMode mode);

}  // namespace quillora::ReadinessTexts
