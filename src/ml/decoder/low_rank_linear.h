#pragma once

#include "ml/nn/layers.h"

#include <expected>
#include <memory>
#include <string_view>

namespace quillora::ml {

// A linear layer plus a low-rank term: y = linear(x) + scale · (x·A)·B, A [in, rank] ("lora_a"),
// B [rank, out] ("lora_b"); the wrapped layer is the child "linear" and is left untouched.
class LowRankLinear : public Layer {
public:
    LowRankLinear(std::shared_ptr<Layer> linear, Array a, Array b, float scale);
    [[nodiscard]] Array forward(const Array& x) const override;
    [[nodiscard]] std::shared_ptr<Layer> wrapped() const;

private:
    float m_scale;
};

// Puts a LowRankLinear around the linear leaf at `path` and returns the original, which
// `replaceModule(path, original)` puts back. Fails, changing nothing, when no linear layer is there
// or the shapes do not fit it.
std::expected<ModulePtr, TensorError> wrapWithLowRank(Module& root, std::string_view path, Array a, Array b,
                                                      float scale);

}  // namespace quillora::ml
