#pragma once

#include "context/learning/pasted_span.h"

#include <QString>

#include <optional>

namespace quillora::PastedEdit {

// The span's present wording in a piece of field text, found between its anchors; nothing when
// it cannot be found with enough confidence (under 60 % of the pasted words).
[[nodiscard]] std::optional<QString> current(const PastedSpan& span, const QString& text);

// Whether the wording differs from the pasted text word by word (whitespace alone is no edit).
[[nodiscard]] bool isEdited(const QString& pasted, const QString& wording);

}  // namespace quillora::PastedEdit
