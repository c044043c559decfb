#pragma once

#include "kit/models/model_files.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace quillora {

// A byte count as a file size in decimal units, in the current locale ("2.4 GB").
[[nodiscard]] QString fileSize(std::int64_t bytes);
// A progress fraction as a whole percentage, truncated: 0.999 gives 99.
[[nodiscard]] qint64 truncatedPercent(double progress);

// A fraction in the current locale's percent format with no fraction digits ("42%").
[[nodiscard]] QString percentText(double fraction);

// The sentences with which the windows and the menu describe a model's files.
namespace ModelFilesTexts {
// The update's sentence, or none while nothing is pending or was done.
[[nodiscard]] std::optional<QString> updateStatus(const ModelFiles& files);
// The status with the update's sentence behind it.
[[nodiscard]] QString withUpdate(const ModelFiles& files, const QString& status);
[[nodiscard]] QString armenianModelStatus(const ModelFiles& files);
[[nodiscard]] QString languageModelStatus(const ModelFiles& files, bool memoryIsTight = ModelFiles::memoryIsTight());
}  // namespace ModelFilesTexts

}  // namespace quillora
