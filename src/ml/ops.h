#pragma once

#include "ml/array.h"

#include <span>

namespace quillora::ml {

// Reductions over the last axis; the result drops that axis.
Array argmax(const Array& a);     // i32; the first of equal maxima
Array max(const Array& a);        // a's type
Array mean(const Array& a);       // f32
Array logSumExp(const Array& a);  // f32
// Softmax over the last axis, in f32.
Array softmax(const Array& a);

// Entries of the last axis at `indices` (negative counts from the end): [..., n] → [..., k].
Array gather(const Array& a, std::span<const std::int32_t> indices);
Array gather(const Array& a, const Array& indices);

// Elementwise sum; `b` is broadcast when its shape is a trailing part of a's. Result in a's type.
Array add(const Array& a, const Array& b);
Array multiply(const Array& a, float factor);

// Swaps the last two axes.
Array transpose(const Array& a);
// a [..., m, k] · b [k, n] → [..., m, n], f32 arithmetic through BLAS; the result keeps a's float
// type when both are the same 16-bit type, else f32.
Array matmul(const Array& a, const Array& b);

}  // namespace quillora::ml
