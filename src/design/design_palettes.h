#pragma once

#include <QPalette>

namespace quillora::DesignPalettes {

// The application's own palettes for an explicit light or dark appearance, each with a
// high-contrast variant for a desktop that asks for more contrast.
[[nodiscard]] QPalette light(bool highContrast = false);
[[nodiscard]] QPalette dark(bool highContrast = false);

}  // namespace quillora::DesignPalettes
