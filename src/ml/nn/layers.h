#pragma once

#include "ml/linear.h"
#include "ml/nn/module.h"

#include <map>
#include <optional>

namespace quillora::ml {

// A module that maps one array to another.
class Layer : public Module {
public:
    [[nodiscard]] virtual Array forward(const Array& x) const = 0;
    // The weight of a plain or quantized linear layer, which fused products can run with others;
    // empty for any other layer.
    [[nodiscard]] virtual std::optional<LinearWeight> linearWeight() const { return std::nullopt; }
};

// Layers that read the same input, as each one's forward gives it; linear layers run together
// (see linearProducts), any other layer on its own.
std::vector<Array> forwardAll(const Array& x, std::span<const Layer* const> layers);
// silu(gate(x)) ⊙ up(x) in f32.
Array gatedForward(const Array& x, const Layer& gate, const Layer& up);
// residual (f32) += layer(x).
void addForward(Array& residual, const Array& x, const Layer& layer);

// y = x·Wᵀ (+ bias), W [out, in] of f32, f16 or bf16; parameters "weight" and "bias".
class Linear : public Layer {
public:
    explicit Linear(Array weight, std::optional<Array> bias = std::nullopt);

    [[nodiscard]] Array forward(const Array& x) const override;
    [[nodiscard]] std::optional<LinearWeight> linearWeight() const override;
    [[nodiscard]] const Array& weight() const;
    [[nodiscard]] std::optional<Array> bias() const;
    [[nodiscard]] virtual std::int64_t outputWidth() const;
    [[nodiscard]] virtual std::int64_t inputWidth() const;

protected:
    Linear() = default;
};

// A linear layer in MLX's affine format; parameters "weight" (packed), "scales", "biases" and an
// optional "bias". A quantized linear layer is a linear one whose shape is the unpacked [out, in].
class QuantizedLinear : public Linear {
public:
    explicit QuantizedLinear(QuantizedTensor weight, std::optional<Array> bias = std::nullopt);

    [[nodiscard]] Array forward(const Array& x) const override;
    [[nodiscard]] std::optional<LinearWeight> linearWeight() const override;
    [[nodiscard]] QuantizedTensor quantized() const;
    [[nodiscard]] int groupSize() const { return m_groupSize; }
    [[nodiscard]] int bits() const { return m_bits; }
    [[nodiscard]] std::int64_t outputWidth() const override;
    [[nodiscard]] std::int64_t inputWidth() const override;

private:
    int m_groupSize;
    int m_bits;
};

// Rows looked up by id; parameter "weight" [vocabulary, width].
class Embedding : public Module {
public:
    explicit Embedding(Array weight);
    // ids [...] → [..., width]
    [[nodiscard]] virtual Array lookup(const Array& ids) const;
    // The table used as the output layer: x [..., width] → [..., vocabulary].
    [[nodiscard]] virtual Array asLinear(const Array& x) const;

protected:
    Embedding() = default;
};

// An embedding whose table is quantized; rows are dequantized one by one as they are looked up.
class QuantizedEmbedding : public Embedding {
public:
    explicit QuantizedEmbedding(QuantizedTensor table);
    [[nodiscard]] Array lookup(const Array& ids) const override;
    [[nodiscard]] Array asLinear(const Array& x) const override;
    [[nodiscard]] QuantizedTensor quantized() const;

private:
    int m_groupSize;
    int m_bits;
};

// Builds the linear layer stored at `path` ("model.layers.0.mlp.up_proj"): quantized when
// `path.scales` exists, with `bits` and `groupSize` checked against the packed width.
std::expected<std::shared_ptr<Linear>, TensorError> loadLinear(const std::map<std::string, Array>& tensors,
                                                               const std::string& path, int groupSize, int bits);
std::expected<std::shared_ptr<Embedding>, TensorError> loadEmbedding(const std::map<std::string, Array>& tensors,
                                                                     const std::string& path, int groupSize, int bits);

}  // namespace quillora::ml
