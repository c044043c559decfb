#pragma once

#include "ml/linear.h"

namespace quillora::ml {

// Quantizes a float weight [out, in] into MLX's affine format as MLX does (scales may be negative,
// zero stays exact); scales and biases take `scaleType`. For writing model files and checks.
QuantizedTensor quantize(const Array& weight, int groupSize, int bits, Dtype scaleType = Dtype::bf16);
// The whole matrix back in f32: for checks and conversions only, never on a product's path.
Array dequantize(const QuantizedTensor& w);

}  // namespace quillora::ml
