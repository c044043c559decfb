#pragma once

#include <QString>

namespace quillora {

// Whether two term texts are the same term: equal ignoring letter case (full case folding);
// accents and other marks still count.
[[nodiscard]] bool sameTermText(const QString& a, const QString& b);

}  // namespace quillora
