#include "ml/decoder/qwen3_model.h"
#include "ml/kernels/kernels.h"

namespace quillora::ml {

RMSNorm::RMSNorm(Array weight, float eps) : m_eps(eps) { setParameter("weight", std::move(weight)); }

std::shared_ptr<const RMSNorm::Widened> RMSNorm::widened() const {
    const Array& weight = *parameter("weight");
    const std::lock_guard lock(m_mutex);
    // The cached copy holds its source, so a replaced weight cannot come back at the same address.
    if (!m_widened || m_widened->source.rawData() != weight.rawData() || m_widened->source.dtype() != weight.dtype())
        m_widened = std::make_shared<const Widened>(Widened{weight, weight.toFloats()});
    return m_widened;
}

Array RMSNorm::forward(const Array& x) const {
    const Rows norm = rows();
    const auto width = static_cast<std::int64_t>(norm.m_weight->values.size());
    const Array input = x.dtype() == Dtype::f32 ? x : x.astype(Dtype::f32);
    Array out = Array::empty(x.shape(), Dtype::f32);
    norm(input.data<float>(), static_cast<std::int64_t>(x.size()) / width, out.mutableData<float>());
    return out;
}

void RMSNorm::Rows::operator()(const float* x, std::int64_t rows, float* y) const {
    const auto width = static_cast<std::int64_t>(m_weight->values.size());
    kernels::rms_norm_f32(x, m_weight->values.data(), rows, width, m_eps, y);
}

}  // namespace quillora::ml
