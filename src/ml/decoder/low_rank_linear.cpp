#include "ml/decoder/low_rank_linear.h"

#include "ml/ops.h"

#include <string>

namespace quillora::ml {

LowRankLinear::LowRankLinear(std::shared_ptr<Layer> linear, Array a, Array b, float scale) : m_scale(scale) {
    setModule("linear", std::move(linear));
    setParameter("lora_a", std::move(a));
    setParameter("lora_b", std::move(b));
}

std::shared_ptr<Layer> LowRankLinear::wrapped() const { return std::dynamic_pointer_cast<Layer>(child("linear")); }

Array LowRankLinear::forward(const Array& x) const {
    const Array base = childAs<Layer>("linear").forward(x);
    const Array input = x.dtype() == Dtype::f32 ? x : x.astype(Dtype::f32);
    const Array low =
        matmul(matmul(input, parameter("lora_a")->astype(Dtype::f32)), parameter("lora_b")->astype(Dtype::f32));
    return add(base, multiply(low, m_scale));
}

std::expected<ModulePtr, TensorError> wrapWithLowRank(Module& root, std::string_view path, Array a, Array b,
                                                      float scale) {
    const ModulePtr original = root.moduleAt(path);
    const auto linear = std::dynamic_pointer_cast<Linear>(original);
    if (linear == nullptr) return std::unexpected(TensorError{TensorError::Code::noModule, std::string(path)});
    if (a.ndim() != 2 || b.ndim() != 2 || a.dim(0) != linear->inputWidth() || a.dim(1) != b.dim(0) ||
        b.dim(1) != linear->outputWidth() || !isFloating(a.dtype()) || !isFloating(b.dtype()))
        return std::unexpected(TensorError{TensorError::Code::shapeMismatch, std::string(path)});
    auto replaced =
        root.replaceModule(path, std::make_shared<LowRankLinear>(linear, std::move(a), std::move(b), scale));
    if (!replaced) return std::unexpected(replaced.error());
    return original;
}

}  // namespace quillora::ml
