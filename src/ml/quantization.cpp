/*
 * Converts weight matrices to and from packed integer codes with one scale and one bias per group
 * of columns. quantize walks each row group by group, picks the scale and bias from the group's
 * extremes, then packs the rounded codes into 32-bit words. dequantize hands the whole matrix to
 * the kernels, which write it back as f32.
 */
#include "ml/quantization.h"

#include "ml/kernels/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quillora::ml {

QuantizedTensor quantize(const Array& weight, int groupSize, int bits, Dtype scaleType) {
    if (weight.ndim() != 2 || !kernels::supportsQuantization(bits, groupSize) || weight.dim(1) % groupSize != 0 ||
        !isFloating(scaleType)) {
        std::fprintf(stderr, "quillora: cannot quantize this weight with %d bits, group %d\n", bits, groupSize);
        std::abort();
    }
    const std::int64_t out = weight.dim(0);
    const std::int64_t in = weight.dim(1);
    const std::int64_t groups = in / groupSize;
    const int perWord = 32 / bits;
    const auto levels = static_cast<float>((1 << bits) - 1);
    const Array w = weight.astype(Dtype::f32);
    const float* data = w.data<float>();

    QuantizedTensor q;
    q.groupSize = groupSize;
    q.bits = bits;
    // Must start as zeros, because the codes are OR-ed into the words.
    q.weight = Array::zeros({out, in * bits / 32}, Dtype::u32);
    q.scales = Array::empty({out, groups}, scaleType);
    q.biases = Array::empty({out, groups}, scaleType);
    auto* words = q.weight.mutableData<std::uint32_t>();
    for (std::int64_t r = 0; r < out; ++r) {
        for (std::int64_t g = 0; g < groups; ++g) {
            const float* values = data + r * in + g * groupSize;
            const float lo = *std::min_element(values, values + groupSize);
            const float hi = *std::max_element(values, values + groupSize);
            const bool lowEdge = std::abs(lo) > std::abs(hi);
            // The lower limit keeps a constant group, whose range is 0, from dividing by zero.
            float scale = std::max((hi - lo) / levels, 1e-7f);
            scale = lowEdge ? scale : -scale;
            const float edge = lowEdge ? lo : hi;
            // Makes the edge a whole number of steps from zero, so zero gets a code of its own.
            // With 4 bits, lo = -1 and hi = 0.5: scale 0.1, q0 = -10, bias -1, and 0 is code 10.
            // For lo = -0.5 and hi = 1 the scale is -0.1 and the bias 1, again with 0 at code 10.
            const float q0 = std::nearbyint(edge / scale);
            float bias = 0.0f;
            if (q0 != 0.0f) {
                scale = edge / q0;
                bias = edge;
            }
            const auto index = static_cast<std::size_t>(r * groups + g);
            storeFloat(q.scales.mutableData(), scaleType, index, scale);
            storeFloat(q.biases.mutableData(), scaleType, index, bias);
            for (int i = 0; i < groupSize; ++i) {
                // Adjusting the scale can push the far end out of range: with 4 bits, lo = -1 and
                // hi = 0.56, the scale shrinks from 0.104 to 0.1, so hi rounds to 16 and is
                // clamped to 15.
                const float code = std::clamp(std::nearbyint((values[i] - bias) / scale), 0.0f, levels);
                // Codes fill each word from its lowest bits: with 4 bits, element 9 goes to word
                // 1, shifted by 4.
                const std::int64_t element = g * groupSize + i;
                words[r * (in * bits / 32) + element / perWord] |= static_cast<std::uint32_t>(code)
                                                                   << ((element % perWord) * bits);
            }
        }
    }
    return q;
}

Array dequantize(const QuantizedTensor& w) {
    const kernels::QuantizedWeight k = kernelView(w);
    Array out = Array::empty({k.rows, k.in}, Dtype::f32);
    kernels::dequantize_rows_f32(k, out.mutableData<float>(), 0, k.rows);
    return out;
}

}  // namespace quillora::ml
