#pragma once

#include "ml/nn/layers.h"

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quillora::ml {

// Exact GELU, 0.5·x·(1 + erf(x/√2)), in place on f32 values, split over the thread pool.
void geluInPlace(float* values, std::size_t count);

// (x − mean) / sqrt(var + eps) · weight + bias over the last axis, in f32; parameters "weight", "bias".
class LayerNorm : public Layer {
public:
    LayerNorm(Array weight, Array bias, float eps);
    [[nodiscard]] Array forward(const Array& x) const override;

private:
    float m_eps;
};

// A 3×3 convolution with stride 2 and zero padding 1 on both axes, over channels-last images
// [batch, H, W, in] → [batch, (H−1)/2+1, (W−1)/2+1, out], as im2col and one matrix product.
// Parameter "weight" is stored as MLX writes it, [out, 3, 3, in], or as PyTorch does, [out, in, 3, 3];
// the layout is told from the shape. Parameter "bias" [out].
class Conv2d : public Module {
public:
    // The convolution at `path` taking `inputChannels`; fails on any other shape.
    static std::expected<std::shared_ptr<Conv2d>, TensorError> fromTensors(const std::map<std::string, Array>& tensors,
                                                                           const std::string& path,
                                                                           std::int64_t inputChannels);

    [[nodiscard]] std::int64_t inputChannels() const { return m_inputChannels; }
    [[nodiscard]] std::int64_t outputChannels() const;
    [[nodiscard]] Array forward(const Array& x) const;
    // The same, ended between blocks of output rows once `stop` is requested: then nothing.
    [[nodiscard]] std::optional<Array> forward(const Array& x, const std::stop_token& stop) const;

private:
    Conv2d(Array weight, Array bias, std::int64_t inputChannels, bool channelsLastWeight);
    // The weight as f32 [out, 9·in] in (row, column, channel) order, the order of im2col's columns.
    [[nodiscard]] Array gemmWeight() const;

    std::int64_t m_inputChannels;
    bool m_channelsLastWeight;
};

}  // namespace quillora::ml
