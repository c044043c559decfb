#pragma once

#include "kit/models/model_error.h"

#include <QString>

#include <stop_token>

namespace quillora {

namespace ModelWeights {

constexpr qint64 readAheadBlock = 16 * 1024 * 1024;

// Reads every ".safetensors" file under the folder once, start to end, so a load that follows
// finds the weights in the page cache. Blocks the calling thread; keeps one block in memory.
[[nodiscard]] ModelResult<void> readAhead(const QString& folder, std::stop_token stop = {});

}  // namespace ModelWeights

}  // namespace quillora
