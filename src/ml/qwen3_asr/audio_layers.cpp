#include "ml/qwen3_asr/audio_layers.h"

#include "ml/blas_product.h"
#include "ml/kernels/kernels.h"
#include "ml/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quillora::ml {
namespace {

TensorError shapeError(const std::string& detail) { return {TensorError::Code::shapeMismatch, detail}; }

// Scratch bytes of the im2col rows built per matrix product (9·in floats a row): few, long products
// keep BLAS busy, the bound keeps the scratch inside the buffer cache and a block short enough for
// a stop between blocks to come soon (about 500 rows of the full-size stem's second and third).
constexpr std::int64_t kIm2colBytes = std::int64_t(8) << 20;

}  // namespace

void geluInPlace(float* values, std::size_t count) {
    ThreadPool::shared().parallelFor(
        count, 4096, [values](std::size_t begin, std::size_t end) { kernels::gelu_f32(values + begin, end - begin); });
}

LayerNorm::LayerNorm(Array weight, Array bias, float eps) : m_eps(eps) {
    setParameter("weight", std::move(weight));
    setParameter("bias", std::move(bias));
}

Array LayerNorm::forward(const Array& x) const {
    const std::int64_t width = x.dim(-1);
    const Array in = x.astype(Dtype::f32);
    const std::vector<float> weight = parameter("weight")->toFloats();
    const std::vector<float> bias = parameter("bias")->toFloats();
    Array out = Array::empty(x.shape(), Dtype::f32);
    const auto rows = static_cast<std::size_t>(width == 0 ? 0 : static_cast<std::int64_t>(x.size()) / width);
    const float* source = in.data<float>();
    float* target = out.mutableData<float>();
    ThreadPool::shared().parallelFor(rows, 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            const float* row = source + static_cast<std::int64_t>(r) * width;
            float* result = target + static_cast<std::int64_t>(r) * width;
            double sum = 0.0;
            for (std::int64_t i = 0; i < width; ++i) sum += row[i];
            const double mean = sum / static_cast<double>(width);
            double squares = 0.0;
            for (std::int64_t i = 0; i < width; ++i) squares += (row[i] - mean) * (row[i] - mean);
            const auto inverse = static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(width) + m_eps));
            const auto m = static_cast<float>(mean);
            for (std::int64_t i = 0; i < width; ++i)
                result[i] =
                    (row[i] - m) * inverse * weight[static_cast<std::size_t>(i)] + bias[static_cast<std::size_t>(i)];
        }
    });
    return out;
}

Conv2d::Conv2d(Array weight, Array bias, std::int64_t inputChannels, bool channelsLastWeight)
    : m_inputChannels(inputChannels), m_channelsLastWeight(channelsLastWeight) {
    setParameter("weight", std::move(weight));
    setParameter("bias", std::move(bias));
}

std::expected<std::shared_ptr<Conv2d>, TensorError> Conv2d::fromTensors(const std::map<std::string, Array>& tensors,
                                                                        const std::string& path,
                                                                        std::int64_t inputChannels) {
    const auto weight = tensors.find(path + ".weight");
    const auto bias = tensors.find(path + ".bias");
    if (weight == tensors.end()) return std::unexpected(TensorError{TensorError::Code::noModule, path + ".weight"});
    if (bias == tensors.end()) return std::unexpected(TensorError{TensorError::Code::noModule, path + ".bias"});
    const Array& w = weight->second;
    if (w.ndim() != 4 || !isFloating(w.dtype()))
        return std::unexpected(shapeError(path + ".weight is not a float 4-D kernel"));
    const Shape mlx = {w.dim(0), 3, 3, inputChannels};
    const Shape torch = {w.dim(0), inputChannels, 3, 3};
    if (w.shape() != mlx && w.shape() != torch)
        return std::unexpected(
            shapeError(path + ".weight is not a 3×3 kernel over " + std::to_string(inputChannels) + " channels"));
    if (bias->second.ndim() != 1 || bias->second.dim(0) != w.dim(0) || !isFloating(bias->second.dtype()))
        return std::unexpected(shapeError(path + ".bias"));
    return std::shared_ptr<Conv2d>(new Conv2d(w, bias->second, inputChannels, w.shape() == mlx));
}

std::int64_t Conv2d::outputChannels() const { return parameter("weight")->dim(0); }

Array Conv2d::gemmWeight() const {
    const Array stored = parameter("weight")->astype(Dtype::f32);
    if (m_channelsLastWeight) return stored.reshape({outputChannels(), 9 * m_inputChannels});
    const std::int64_t out = outputChannels();
    const std::int64_t in = m_inputChannels;
    Array reordered = Array::empty({out, 9 * in}, Dtype::f32);
    const float* source = stored.data<float>();
    float* target = reordered.mutableData<float>();
    for (std::int64_t o = 0; o < out; ++o)
        for (std::int64_t c = 0; c < in; ++c)
            for (std::int64_t k = 0; k < 9; ++k) target[(o * 9 + k) * in + c] = source[(o * in + c) * 9 + k];
    return reordered;
}

Array Conv2d::forward(const Array& x) const { return *forward(x, std::stop_token()); }

std::optional<Array> Conv2d::forward(const Array& x, const std::stop_token& stop) const {
    const std::int64_t in = m_inputChannels;
    const std::int64_t out = outputChannels();
    if (x.ndim() != 4 || x.dim(3) != in) std::abort();  // a caller's programming error
    const std::int64_t batch = x.dim(0);
    const std::int64_t height = x.dim(1);
    const std::int64_t width = x.dim(2);
    const std::int64_t outHeight = (height - 1) / 2 + 1;
    const std::int64_t outWidth = (width - 1) / 2 + 1;
    const std::int64_t rows = batch * outHeight * outWidth;
    const std::int64_t columns = 9 * in;

    const Array input = x.astype(Dtype::f32);
    const Array weight = gemmWeight();
    const std::vector<float> bias = parameter("bias")->toFloats();
    Array result = Array::empty({batch, outHeight, outWidth, out}, Dtype::f32);
    const float* source = input.data<float>();
    float* target = result.mutableData<float>();
    const std::int64_t blockRows = std::max<std::int64_t>(64, kIm2colBytes / (columns * 4));
    Array scratch = Array::empty({std::min(rows, blockRows), columns}, Dtype::f32);
    float* patches = scratch.mutableData<float>();

    for (std::int64_t first = 0; first < rows; first += blockRows) {
        if (stop.stop_requested()) return std::nullopt;
        const std::int64_t count = std::min(blockRows, rows - first);
        ThreadPool::shared().parallelFor(static_cast<std::size_t>(count), 16, [&](std::size_t begin, std::size_t end) {
            for (auto r = static_cast<std::int64_t>(begin); r < static_cast<std::int64_t>(end); ++r) {
                const std::int64_t position = first + r;
                const std::int64_t b = position / (outHeight * outWidth);
                const std::int64_t oh = position / outWidth % outHeight;
                const std::int64_t ow = position % outWidth;
                float* patch = patches + r * columns;
                for (std::int64_t kh = 0; kh < 3; ++kh)
                    for (std::int64_t kw = 0; kw < 3; ++kw) {
                        float* cell = patch + (kh * 3 + kw) * in;
                        const std::int64_t h = 2 * oh - 1 + kh;
                        const std::int64_t w = 2 * ow - 1 + kw;
                        if (h < 0 || h >= height || w < 0 || w >= width)
                            std::fill(cell, cell + in, 0.0f);
                        else
                            std::memcpy(cell, source + ((b * height + h) * width + w) * in,
                                        static_cast<std::size_t>(in) * sizeof(float));
                    }
            }
        });
        float* y = target + first * out;
        for (std::int64_t r = 0; r < count; ++r) std::copy(bias.begin(), bias.end(), y + r * out);
        productTransposed(patches, weight.data<float>(), y, count, out, columns, out, Accumulate::yes);
    }
    return result;
}

}  // namespace quillora::ml
