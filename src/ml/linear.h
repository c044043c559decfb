#pragma once

#include "ml/array.h"

#include <optional>
#include <span>
#include <vector>

namespace quillora::ml {

namespace kernels {
struct QuantizedWeight;
}

// A weight in MLX's affine format: codes packed in u32 words [out, in·bits/32], one scale and one
// bias per groupSize inputs ([out, in/groupSize], any float type).
struct QuantizedTensor {
    Array weight;
    Array scales;
    Array biases;
    int groupSize = 64;
    int bits = 4;

    // The unpacked input width.
    [[nodiscard]] std::int64_t inputWidth() const;
    [[nodiscard]] std::int64_t outputWidth() const { return weight.dim(0); }
};

// The kernels' view of a quantized weight: pointers into its arrays, no copy.
[[nodiscard]] kernels::QuantizedWeight kernelView(const QuantizedTensor& w);

// Whether the arrays form a valid quantized weight of these bits and group size.
bool isConsistent(const QuantizedTensor& w);

// x [..., in] · Wᵀ (+ bias) with W [out, in] of f32, f16 or bf16; result [..., out] in x's type.
Array linear(const Array& x, const Array& weight, const std::optional<Array>& bias = std::nullopt);
// x [..., in] · dequant(W)ᵀ (+ bias), read straight from the packed codes; result in x's type.
Array quantizedMatmul(const Array& x, const QuantizedTensor& w, const std::optional<Array>& bias = std::nullopt);
// Dequantized rows of a quantized table (an embedding lookup): ids [...] → [..., in] in the
// scales' type.
Array quantizedRows(const QuantizedTensor& w, const Array& ids);

// Rows of a plain table: ids [...] → [..., width] in the table's type.
Array takeRows(const Array& table, const Array& ids);

// A linear layer's weight, quantized or plain, and its optional bias.
struct LinearWeight {
    std::optional<QuantizedTensor> quantized;  // when empty, `plain` is the weight
    Array plain;
    std::optional<Array> bias;
};

// The products of one input with several weights, each as linear or quantizedMatmul gives it.
// With a few input rows one pass of the pool covers them all and the input is quantised once per
// format, so the threads meet once instead of once per product.
std::vector<Array> linearProducts(const Array& x, std::span<const LinearWeight> weights);
// silu(x·Gᵀ) ⊙ (x·Uᵀ) in f32, biases included; with a few input rows in one pass of the pool.
Array gatedProduct(const Array& x, const LinearWeight& gate, const LinearWeight& up);
// residual [..., out] (f32) += x·Wᵀ (+ bias); with a few input rows each thread adds the rows it
// computed.
void addProduct(Array& residual, const Array& x, const LinearWeight& w);

// While one is alive, the products this thread asks for with up to `rows` input rows compute
// every row on the matrix-vector kernels, exactly as a product of that row alone would: a pass
// over a few tokens then gives each token the very outputs of a one-token pass. Restores the
// previous limit when it goes.
class SingleRowProducts {
public:
    explicit SingleRowProducts(std::int64_t rows);
    ~SingleRowProducts();
    SingleRowProducts(const SingleRowProducts&) = delete;
    SingleRowProducts& operator=(const SingleRowProducts&) = delete;

private:
    std::int64_t m_previous;
};

}  // namespace quillora::ml
