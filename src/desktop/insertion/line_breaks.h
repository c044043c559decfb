#pragma once

#include <QString>

namespace quillora::LineBreaks {

// The text with every "\r\n" and lone "\r" written as "\n": the form Qt and Chromium fields and
// clipboard managers store pasted text in.
[[nodiscard]] QString unified(const QString& text);

}  // namespace quillora::LineBreaks
