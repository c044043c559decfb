#include "ml/decoder/qwen3_model.h"

#include <cmath>

namespace quillora::ml {

RMSNorm::RMSNorm(Array weight, float eps) : m_eps(eps) { setParameter("weight", std::move(weight)); }

Array RMSNorm::forward(const Array& x) const {
    const std::vector<float> weight = parameter("weight")->toFloats();
    const auto width = static_cast<std::int64_t>(weight.size());
    const Array input = x.dtype() == Dtype::f32 ? x : x.astype(Dtype::f32);
    Array out = Array::empty(x.shape(), Dtype::f32);
    const float* in = input.data<float>();
    float* y = out.mutableData<float>();
    const auto rows = static_cast<std::int64_t>(x.size()) / width;
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* row = in + r * width;
        double squares = 0.0;
        for (std::int64_t i = 0; i < width; ++i) squares += static_cast<double>(row[i]) * row[i];
        const auto inverse = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(width) + m_eps));
        for (std::int64_t i = 0; i < width; ++i)
            y[r * width + i] = row[i] * inverse * weight[static_cast<std::size_t>(i)];
    }
    return out;
}

}  // namespace quillora::ml
