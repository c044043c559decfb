#pragma once

#include <QString>

#include <cstdint>

namespace quillora {

// A file size as users read it: decimal units, fewer digits for smaller units ("1 byte",
// "512 bytes", "31 kB", "2.4 GB").
[[nodiscard]] QString fileByteCount(std::int64_t bytes);

}  // namespace quillora
