#pragma once

// The entry points stop the process on weights no kernel takes: such a weight got past the loader
// by a bug, and any numbers from it would be garbage.

#include "ml/kernels/kernels.h"

#include <cstdint>

namespace quillora::ml::kernels {

// Aborts, naming the weight, unless a quantized kernel takes it.
void require_kernel(const QuantizedWeight& w);
// Aborts unless a float kernel takes it.
void require_kernel(const FloatWeight& w);
// Aborts unless an input of `in` values can be quantised for this bit width and group size.
void require_input_quantization(int bits, int groupSize, std::int64_t in);

}  // namespace quillora::ml::kernels
