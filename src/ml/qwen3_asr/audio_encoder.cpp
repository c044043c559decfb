#include "ml/qwen3_asr/audio_encoder.h"

#include "ml/kernels/kernels.h"
#include "ml/qwen3_asr/audio_layers.h"
#include "ml/qwen3_asr_features.h"
#include "ml/thread_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quillora::ml {
namespace {

// Chunks convolved together: bounds the activations of the first convolution (~6 MB a chunk at
// full size).
constexpr std::int64_t kChunksPerBatch = 8;

constexpr std::int64_t halved(std::int64_t n) { return (n - 1) / 2 + 1; }

constexpr std::int64_t convolvedWidth(std::int64_t frames) { return halved(halved(halved(frames))); }

const std::string kPrefix = "audio_tower.";

Array asF32(const Array& a) { return a.dtype() == Dtype::f32 ? a : a.astype(Dtype::f32); }

// Sines then cosines of t·exp(−i·ln(10000)/(half − 1)) for t < length: [length, width].
std::vector<float> sinusoids(std::int64_t length, std::int64_t width) {
    const std::int64_t half = width / 2;
    const double increment = std::log(10000.0) / static_cast<double>(half - 1);
    std::vector<float> table(static_cast<std::size_t>(length * width));
    for (std::int64_t t = 0; t < length; ++t)
        for (std::int64_t i = 0; i < half; ++i) {
            const double angle = static_cast<double>(t) * std::exp(-increment * static_cast<double>(i));
            table[static_cast<std::size_t>(t * width + i)] = static_cast<float>(std::sin(angle));
            table[static_cast<std::size_t>(t * width + half + i)] = static_cast<float>(std::cos(angle));
        }
    return table;
}

// One window of one head on the packed kernel: scores = q·kᵀ, each row's softmax, then
// the weights times the values, both products with their sides packed.
class PackedWindow {
public:
    PackedWindow(std::int64_t window, std::int64_t headDim)
        : m_rows(static_cast<std::size_t>(std::max(window, headDim) * std::max(window, headDim))),
          m_inputs(kernels::packed_inputs_floats(window, std::max(window, headDim))),
          m_weights(kernels::packed_weights_floats(std::max(window, headDim), std::max(window, headDim))),
          m_scores(static_cast<std::size_t>(window * window)) {}

    // Rows [first, first + rows) of head h: q, k, v and out [n, width].
    void attend(const float* q, const float* k, const float* v, std::int64_t width, std::int64_t headDim,
                std::int64_t first, std::int64_t rows, std::int64_t h, float scale, float* out) {
        const std::int64_t column = h * headDim;
        // Scaled queries and keys as contiguous rows, then packed.
        float* block = m_rows.data();
        for (std::int64_t i = 0; i < rows; ++i)
            for (std::int64_t d = 0; d < headDim; ++d)
                block[i * headDim + d] = q[(first + i) * width + column + d] * scale;
        packInputs(block, rows, headDim);
        for (std::int64_t i = 0; i < rows; ++i)
            std::copy_n(k + (first + i) * width + column, headDim, block + i * headDim);
        packWeights(block, rows, headDim);
        float* scores = m_scores.data();
        kernels::product_packed_f32(m_inputs.data(), rows, m_weights.data(), rows, headDim, scores, rows, false);
        for (std::int64_t i = 0; i < rows; ++i) {
            float* row = scores + i * rows;
            const float highest = *std::max_element(row, row + rows);
            float total = 0.0f;
            for (std::int64_t j = 0; j < rows; ++j) {
                row[j] = std::exp(row[j] - highest);
                total += row[j];
            }
            for (std::int64_t j = 0; j < rows; ++j) row[j] /= total;
        }
        packInputs(scores, rows, rows);
        // The values transposed: one weight row per dimension, over the window's positions.
        for (std::int64_t d = 0; d < headDim; ++d)
            for (std::int64_t j = 0; j < rows; ++j) block[d * rows + j] = v[(first + j) * width + column + d];
        packWeights(block, headDim, rows);
        kernels::product_packed_f32(m_inputs.data(), rows, m_weights.data(), headDim, rows,
                                    out + first * width + column, width, false);
    }

private:
    void packInputs(const float* a, std::int64_t m, std::int64_t k) {
        kernels::pack_inputs_f32(a, m, k, 0, (m + kernels::kPackedInputRows - 1) / kernels::kPackedInputRows,
                                 m_inputs.data());
    }

    void packWeights(const float* b, std::int64_t n, std::int64_t k) {
        kernels::pack_weight_rows_f32(b, n, k, m_weights.data());
    }

    std::vector<float> m_rows;
    std::vector<float> m_inputs;
    std::vector<float> m_weights;
    std::vector<float> m_scores;
};

// Bidirectional attention of q, k, v [n, heads·headDim] within consecutive windows of `window`
// rows (the last one shorter); writes the heads concatenated into out [n, heads·headDim]. Keys are
// transposed per window so both inner loops run over contiguous rows and vectorise.
void windowedAttention(const float* q, const float* k, const float* v, std::int64_t n, int heads, std::int64_t headDim,
                       std::int64_t window, float* out) {
    const std::int64_t width = heads * headDim;
    const std::int64_t windows = (n + window - 1) / window;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    ThreadPool::shared().parallelFor(
        static_cast<std::size_t>(windows * heads), 1, [&](std::size_t begin, std::size_t end) {
            if (kernels::has_float_products()) {
                PackedWindow packed(window, headDim);
                for (std::size_t job = begin; job < end; ++job) {
                    const std::int64_t first = static_cast<std::int64_t>(job) / heads * window;
                    packed.attend(q, k, v, width, headDim, first, std::min(window, n - first),
                                  static_cast<std::int64_t>(job) % heads, scale, out);
                }
                return;
            }
            std::vector<float> keyStore(static_cast<std::size_t>(headDim * window));
            std::vector<float> scoreStore(static_cast<std::size_t>(window));
            std::vector<float> resultStore(static_cast<std::size_t>(headDim));
            float* __restrict keys = keyStore.data();  // [headDim, rows]
            float* __restrict scores = scoreStore.data();
            float* __restrict result = resultStore.data();
            for (std::size_t job = begin; job < end; ++job) {
                const std::int64_t first = static_cast<std::int64_t>(job) / heads * window;
                const std::int64_t h = static_cast<std::int64_t>(job) % heads;
                const std::int64_t rows = std::min(window, n - first);
                for (std::int64_t j = 0; j < rows; ++j)
                    for (std::int64_t d = 0; d < headDim; ++d)
                        keys[d * rows + j] = k[(first + j) * width + h * headDim + d];
                for (std::int64_t i = 0; i < rows; ++i) {
                    const float* query = q + (first + i) * width + h * headDim;
                    for (std::int64_t j = 0; j < rows; ++j) scores[j] = 0.0f;
                    for (std::int64_t d = 0; d < headDim; ++d) {
                        const float qd = query[d] * scale;
                        const float* __restrict column = keys + d * rows;
                        for (std::int64_t j = 0; j < rows; ++j) scores[j] += qd * column[j];
                    }
                    float highest = scores[0];
                    for (std::int64_t j = 1; j < rows; ++j) highest = std::max(highest, scores[j]);
                    float total = 0.0f;
                    for (std::int64_t j = 0; j < rows; ++j) {
                        scores[j] = std::exp(scores[j] - highest);
                        total += scores[j];
                    }
                    for (std::int64_t d = 0; d < headDim; ++d) result[d] = 0.0f;
                    for (std::int64_t j = 0; j < rows; ++j) {
                        const float weight = scores[j] / total;
                        const float* __restrict value = v + (first + j) * width + h * headDim;
                        for (std::int64_t d = 0; d < headDim; ++d) result[d] += weight * value[d];
                    }
                    std::copy(result, result + headDim, out + (first + i) * width + h * headDim);
                }
            }
        });
}

}  // namespace

AudioEncoder::AudioEncoder(AudioEncoderConfig config) : m_config(config) {}

std::expected<std::shared_ptr<AudioEncoder>, TensorError> AudioEncoder::fromTensors(
    const std::map<std::string, Array>& tensors, AudioEncoderConfig config, const QuantizationConfig& quantization) {
    std::shared_ptr<AudioEncoder> encoder(new AudioEncoder(config));
    const std::int64_t d = config.dModel;
    auto linear = [&](const std::string& path, std::int64_t in, std::int64_t out,
                      bool biased) -> std::expected<std::shared_ptr<Linear>, TensorError> {
        const auto parameters = quantization.forModule(kPrefix + path);
        auto loaded = loadLinear(tensors, kPrefix + path, parameters.groupSize, parameters.bits);
        if (!loaded) return std::unexpected(loaded.error());
        if ((*loaded)->inputWidth() != in || (*loaded)->outputWidth() != out || (*loaded)->bias().has_value() != biased)
            return std::unexpected(TensorError{TensorError::Code::shapeMismatch, kPrefix + path});
        return loaded;
    };
    auto norm = [&](const std::string& path) -> std::expected<std::shared_ptr<LayerNorm>, TensorError> {
        const auto weight = tensors.find(kPrefix + path + ".weight");
        const auto bias = tensors.find(kPrefix + path + ".bias");
        if (weight == tensors.end() || bias == tensors.end())
            return std::unexpected(TensorError{TensorError::Code::noModule, kPrefix + path});
        if (weight->second.shape() != Shape{d} || bias->second.shape() != Shape{d})
            return std::unexpected(TensorError{TensorError::Code::shapeMismatch, kPrefix + path});
        return std::make_shared<LayerNorm>(weight->second, bias->second, config.layerNormEps);
    };
    // Every piece is tried; the first failure is the one reported.
    std::optional<TensorError> failure;
    const auto put = [&failure](Module& parent, const std::string& name, auto loaded) {
        if (!loaded) {
            if (!failure) failure = loaded.error();
            return;
        }
        parent.setModule(name, *loaded);
    };

    const std::int64_t hidden = config.downsampleHiddenSize;
    const std::int64_t inputs[] = {1, hidden, hidden};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "conv2d" + std::to_string(i + 1);
        auto conv = Conv2d::fromTensors(tensors, kPrefix + name, inputs[i]);
        if (conv && (*conv)->outputChannels() != hidden)
            conv = std::unexpected(TensorError{TensorError::Code::shapeMismatch, kPrefix + name});
        put(*encoder, name, std::move(conv));
    }
    put(*encoder, "conv_out", linear("conv_out", hidden * convolvedWidth(config.melBins), d, false));

    // A count the weights don't hold is refused before anything is made for it.
    if (config.layerCount > 0) {
        const std::string last = kPrefix + "layers." + std::to_string(config.layerCount - 1) + ".";
        const auto found = tensors.lower_bound(last);
        if (found == tensors.end() || !found->first.starts_with(last))
            return std::unexpected(TensorError{TensorError::Code::invalidArgument,
                                               "audio config encoder_layers is more than the weights hold"});
    }
    std::vector<ModulePtr> layers;
    for (int i = 0; i < config.layerCount; ++i) {
        const std::string prefix = "layers." + std::to_string(i) + ".";
        auto layer = std::make_shared<Module>();
        auto attention = std::make_shared<Module>();
        for (const char* name : {"q_proj", "k_proj", "v_proj", "out_proj"})
            put(*attention, name, linear(prefix + "self_attn." + name, d, d, true));
        layer->setModule("self_attn", attention);
        put(*layer, "self_attn_layer_norm", norm(prefix + "self_attn_layer_norm"));
        put(*layer, "fc1", linear(prefix + "fc1", d, config.ffnDim, true));
        put(*layer, "fc2", linear(prefix + "fc2", config.ffnDim, d, true));
        put(*layer, "final_layer_norm", norm(prefix + "final_layer_norm"));
        layers.push_back(layer);
    }
    encoder->setModules("layers", std::move(layers));
    put(*encoder, "ln_post", norm("ln_post"));
    put(*encoder, "proj1", linear("proj1", d, d, true));
    put(*encoder, "proj2", linear("proj2", d, config.outputDim, true));
    if (failure) return std::unexpected(*failure);
    return encoder;
}

Array AudioEncoder::forward(const Array& features) const { return forward(features, false); }

Array AudioEncoder::forward(const Array& features, bool padded) const { return transform(convolve(features, padded)); }

std::optional<Array> AudioEncoder::forward(const Array& features, bool padded, const std::stop_token& stop) const {
    const auto rows = convolve(features, padded, stop);
    if (!rows) return std::nullopt;
    return transform(*rows, stop);
}

Array AudioEncoder::convolve(const Array& features, bool padded) const {
    return *convolve(features, padded, std::stop_token());
}

Array AudioEncoder::transform(const Array& rows) const { return *transform(rows, std::stop_token()); }

std::optional<Array> AudioEncoder::convolve(const Array& features, bool padded, const std::stop_token& stop) const {
    const std::int64_t bins = m_config.melBins;
    const std::int64_t frames = features.dim(-1);
    if (static_cast<std::int64_t>(features.size()) != bins * frames) std::abort();  // a caller's programming error
    const std::int64_t d = m_config.dModel;
    const std::int64_t tokens = audioTokenCount(frames);
    Array x = Array::zeros({tokens, d}, Dtype::f32);
    if (tokens == 0) return x;

    // Several chunks are all zero-padded to the chunk length; a lone one keeps its own length.
    const std::int64_t chunks = (frames + chunkFrames - 1) / chunkFrames;
    const std::int64_t chunkWidth = chunks > 1 || padded ? chunkFrames : frames;
    const std::int64_t steps = convolvedWidth(chunkWidth);
    const std::vector<float> positions = sinusoids(steps, d);
    const Array input = asF32(features).reshape({bins, frames});
    const float* mel = input.data<float>();

    const auto& conv1 = childAs<Conv2d>("conv2d1");
    const auto& conv2 = childAs<Conv2d>("conv2d2");
    const auto& conv3 = childAs<Conv2d>("conv2d3");
    const auto& convOut = childAs<Layer>("conv_out");
    std::int64_t written = 0;
    for (std::int64_t firstChunk = 0; firstChunk < chunks; firstChunk += kChunksPerBatch) {
        if (stop.stop_requested()) return std::nullopt;
        const std::int64_t batch = std::min(kChunksPerBatch, chunks - firstChunk);
        Array image = Array::zeros({batch, bins, chunkWidth, 1}, Dtype::f32);
        float* pixels = image.mutableData<float>();
        for (std::int64_t b = 0; b < batch; ++b)
            for (std::int64_t f = 0; f < bins; ++f)
                for (std::int64_t t = 0; t < chunkWidth; ++t)
                    if (const std::int64_t frame = (firstChunk + b) * chunkFrames + t; frame < frames)
                        pixels[(b * bins + f) * chunkWidth + t] = mel[f * frames + frame];
        Array y = image;
        for (const Conv2d* conv : {&conv1, &conv2, &conv3}) {
            auto convolved = conv->forward(y, stop);
            if (!convolved) return std::nullopt;
            y = std::move(*convolved);
            geluInPlace(y.mutableData<float>(), y.size());
        }
        // [batch, freq, time, channel] → one row per time step, (channel, freq) order.
        const std::int64_t freq = y.dim(1);
        const std::int64_t channels = y.dim(3);
        Array flat = Array::empty({batch * steps, channels * freq}, Dtype::f32);
        const float* source = y.data<float>();
        float* target = flat.mutableData<float>();
        for (std::int64_t b = 0; b < batch; ++b)
            for (std::int64_t f = 0; f < freq; ++f)
                for (std::int64_t t = 0; t < steps; ++t)
                    for (std::int64_t c = 0; c < channels; ++c)
                        target[(b * steps + t) * channels * freq + c * freq + f] =
                            source[((b * freq + f) * steps + t) * channels + c];
        const Array embedded = asF32(convOut.forward(flat));
        // Positions restart in every chunk; only each chunk's valid steps are kept.
        for (std::int64_t b = 0; b < batch; ++b) {
            const std::int64_t chunk = firstChunk + b;
            const std::int64_t valid = convolvedWidth(std::min(chunkFrames, frames - chunk * chunkFrames));
            for (std::int64_t t = 0; t < valid; ++t) {
                const float* row = embedded.data<float>() + (b * steps + t) * d;
                float* out = x.mutableData<float>() + (written + t) * d;
                for (std::int64_t i = 0; i < d; ++i) out[i] = row[i] + positions[static_cast<std::size_t>(t * d + i)];
            }
            written += valid;
        }
    }

    return x;
}

std::int64_t AudioEncoder::windowTokens() const {
    return convolvedWidth(chunkFrames) * (m_config.nWindowInfer / (2 * m_config.nWindow));
}

std::optional<Array> AudioEncoder::transform(const Array& rows, const std::stop_token& stop) const {
    const std::int64_t d = m_config.dModel;
    const std::int64_t tokens = rows.dim(0);
    if (tokens == 0) return Array::zeros({0, m_config.outputDim}, Dtype::f32);
    // The layers add into their input; the caller's rows stay as they were.
    Array x = asF32(rows).copy();
    // A window past the sequence is the whole sequence (a lone short chunk's among them).
    const std::int64_t window = std::clamp<std::int64_t>(windowTokens(), 1, tokens);
    const int heads = m_config.headCount;
    Array attended = Array::empty({tokens, d}, Dtype::f32);
    for (const auto& layerPointer : *childList("layers")) {
        if (stop.stop_requested()) return std::nullopt;
        const Module& layer = *layerPointer;
        const auto& attention = layer.childAs<Module>("self_attn");
        const Array h = layer.childAs<Layer>("self_attn_layer_norm").forward(x);
        const Layer* projections[] = {&attention.childAs<Layer>("q_proj"), &attention.childAs<Layer>("k_proj"),
                                      &attention.childAs<Layer>("v_proj")};
        const std::vector<Array> qkv = forwardAll(h, projections);
        const Array q = asF32(qkv[0]);
        const Array k = asF32(qkv[1]);
        const Array v = asF32(qkv[2]);
        windowedAttention(q.data<float>(), k.data<float>(), v.data<float>(), tokens, heads, d / heads, window,
                          attended.mutableData<float>());
        addForward(x, attended, attention.childAs<Layer>("out_proj"));
        if (stop.stop_requested()) return std::nullopt;
        Array inner = asF32(layer.childAs<Layer>("fc1").forward(layer.childAs<Layer>("final_layer_norm").forward(x)));
        geluInPlace(inner.mutableData<float>(), inner.size());
        addForward(x, inner, layer.childAs<Layer>("fc2"));
    }
    Array projected = asF32(childAs<Layer>("proj1").forward(childAs<Layer>("ln_post").forward(x)));
    geluInPlace(projected.mutableData<float>(), projected.size());
    return asF32(childAs<Layer>("proj2").forward(projected));
}

}  // namespace quillora::ml
