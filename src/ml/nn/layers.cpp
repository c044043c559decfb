/*
 * Turns named arrays into linear and embedding layers, plain or quantized, and runs them. The
 * loaders look a path up in a flat map, let findWeight settle the format, and build the matching
 * class. Each layer keeps its arrays as Module parameters and reads them again on each call, so
 * arrays set later through the module tree are used by the next forward. The free functions take
 * several layers at once: they ask for linearWeight and pass the weights to a fused product, or
 * fall back to plain forward calls when a layer has none.
 */
#include "ml/nn/layers.h"

#include "ml/thread_pool.h"

#include <cmath>
#include <cstdlib>

namespace quillora::ml {
namespace {

// Elements per pool chunk of the element-wise steps after layers that do not fuse them.
constexpr std::size_t kElementGrain = 16384;

// Needs all three parameters to exist, since the pointers are dereferenced unchecked; the
// quantized constructors set them. Group size and bits are not parameters, so the caller passes
// its own.
QuantizedTensor quantizedFrom(const Module& module, int groupSize, int bits) {
    return {*module.parameter("weight"), *module.parameter("scales"), *module.parameter("biases"), groupSize, bits};
}

// With `quantized` false only tensor.weight counts; scales and biases stay default arrays.
struct StoredQuantized {
    QuantizedTensor tensor;
    bool quantized = false;
};

// The presence of `path.scales` picks the format. A missing key gives noModule with the full key
// as its message, so the caller sees which array was absent.
std::expected<StoredQuantized, TensorError> findWeight(const std::map<std::string, Array>& tensors,
                                                       const std::string& path, int groupSize, int bits) {
    const auto weight = tensors.find(path + ".weight");
    if (weight == tensors.end()) return std::unexpected(TensorError{TensorError::Code::noModule, path + ".weight"});
    StoredQuantized stored;
    stored.tensor.weight = weight->second;
    const auto scales = tensors.find(path + ".scales");
    if (scales == tensors.end()) {
        // Without scales the weight must be a floating matrix. Packed u32 codes that lost their
        // scales therefore fail here instead of being multiplied as numbers.
        if (!isFloating(weight->second.dtype()) || weight->second.ndim() != 2)
            return std::unexpected(TensorError{TensorError::Code::shapeMismatch, path + ".weight"});
        return stored;
    }
    const auto biases = tensors.find(path + ".biases");
    if (biases == tensors.end()) return std::unexpected(TensorError{TensorError::Code::noModule, path + ".biases"});
    stored.tensor = {weight->second, scales->second, biases->second, groupSize, bits};
    stored.quantized = true;
    // For example, 512 words a row at 4 bits unpack to 512·32/4 = 4096 inputs, which in groups of
    // 64 need 64 scales and 64 biases a row.
    if (!isConsistent(stored.tensor))
        return std::unexpected(TensorError{
            TensorError::Code::shapeMismatch,
            path + " does not fit " + std::to_string(bits) + "-bit codes in groups of " + std::to_string(groupSize)});
    return stored;
}

}  // namespace

// The "bias" parameter exists only when one is given; bias() reads its absence as no bias.
Linear::Linear(Array weight, std::optional<Array> bias) {
    setParameter("weight", std::move(weight));
    if (bias) setParameter("bias", std::move(*bias));
}

Array Linear::forward(const Array& x) const { return linear(x, weight(), bias()); }

std::optional<LinearWeight> Linear::linearWeight() const { return LinearWeight{std::nullopt, weight(), bias()}; }

// The reference points into the module's parameter list, so adding a parameter of a new name can
// invalidate it.
const Array& Linear::weight() const { return *parameter("weight"); }

std::optional<Array> Linear::bias() const {
    const Array* b = parameter("bias");
    return b ? std::optional<Array>(*b) : std::nullopt;
}

std::int64_t Linear::outputWidth() const { return weight().dim(0); }

std::int64_t Linear::inputWidth() const { return weight().dim(1); }

// Group size and bits are copied before the body moves the arrays out. They stay fixed for the
// layer's life, so arrays set later must use the same packing.
QuantizedLinear::QuantizedLinear(QuantizedTensor weight, std::optional<Array> bias)
    : m_groupSize(weight.groupSize), m_bits(weight.bits) {
    setParameter("weight", std::move(weight.weight));
    setParameter("scales", std::move(weight.scales));
    setParameter("biases", std::move(weight.biases));
    if (bias) setParameter("bias", std::move(*bias));
}

Array QuantizedLinear::forward(const Array& x) const { return quantizedMatmul(x, quantized(), bias()); }

// The default Array fills `plain`, which is not read while `quantized` is set.
std::optional<LinearWeight> QuantizedLinear::linearWeight() const { return LinearWeight{quantized(), Array(), bias()}; }

QuantizedTensor QuantizedLinear::quantized() const { return quantizedFrom(*this, m_groupSize, m_bits); }

// Packing shrinks only the last dimension, so dim(0) is still the output width, while inputWidth
// has to be worked out from the bits.
std::int64_t QuantizedLinear::outputWidth() const { return weight().dim(0); }

std::int64_t QuantizedLinear::inputWidth() const { return quantized().inputWidth(); }

// All or nothing: one layer without a linear weight sends the whole set to the separate forwards,
// and the weights gathered so far are dropped. Outputs follow the order of `layers`.
std::vector<Array> forwardAll(const Array& x, std::span<const Layer* const> layers) {
    std::vector<LinearWeight> weights;
    for (const Layer* layer : layers) {
        auto weight = layer->linearWeight();
        if (!weight) break;
        weights.push_back(std::move(*weight));
    }
    if (weights.size() == layers.size()) return linearProducts(x, weights);
    std::vector<Array> outputs;
    for (const Layer* layer : layers) outputs.push_back(layer->forward(x));
    return outputs;
}

// Both layers must give the same number of elements, because the fallback loop indexes `upper` by
// the size of `gated`.
Array gatedForward(const Array& x, const Layer& gate, const Layer& up) {
    const auto g = gate.linearWeight();
    const auto u = up.linearWeight();
    if (g && u) return gatedProduct(x, *g, *u);
    Array gated = gate.forward(x).astype(Dtype::f32).copy();
    const Array upper = up.forward(x).astype(Dtype::f32);
    float* gd = gated.mutableData<float>();
    const float* ud = upper.data<float>();
    ThreadPool::shared().parallelFor(gated.size(), kElementGrain, [&](std::size_t begin, std::size_t end) {
        // silu(g) = g / (1 + e^-g), written over the gate: g = 2 and u = 3 give 2 / 1.135 · 3 ≈
        // 5.28. At g = -100 the exponential overflows to infinity and the quotient becomes zero,
        // not NaN.
        for (std::size_t j = begin; j < end; ++j) gd[j] = gd[j] / (1.0f + std::exp(-gd[j])) * ud[j];
    });
    return gated;
}

void addForward(Array& residual, const Array& x, const Layer& layer) {
    if (const auto weight = layer.linearWeight()) {
        addProduct(residual, x, *weight);
        return;
    }
    const Array delta = layer.forward(x).astype(Dtype::f32);
    // The loop below reads `delta` by the residual's indices. Only element counts are compared,
    // not shapes.
    if (delta.size() != residual.size()) std::abort();  // a caller's programming error
    float* r = residual.mutableData<float>();
    const float* d = delta.data<float>();
    ThreadPool::shared().parallelFor(residual.size(), kElementGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) r[i] += d[i];
    });
}

Embedding::Embedding(Array weight) { setParameter("weight", std::move(weight)); }

Array Embedding::lookup(const Array& ids) const { return takeRows(*parameter("weight"), ids); }

// The table [vocabulary, width] already has the [out, in] layout of a linear weight, so it serves
// unchanged, without a bias.
Array Embedding::asLinear(const Array& x) const { return linear(x, *parameter("weight")); }

QuantizedEmbedding::QuantizedEmbedding(QuantizedTensor table) : m_groupSize(table.groupSize), m_bits(table.bits) {
    setParameter("weight", std::move(table.weight));
    setParameter("scales", std::move(table.scales));
    setParameter("biases", std::move(table.biases));
}

Array QuantizedEmbedding::lookup(const Array& ids) const { return quantizedRows(quantized(), ids); }

Array QuantizedEmbedding::asLinear(const Array& x) const { return quantizedMatmul(x, quantized()); }

QuantizedTensor QuantizedEmbedding::quantized() const { return quantizedFrom(*this, m_groupSize, m_bits); }

// The caller gets a Linear in either case; the virtual methods hide which format was stored. The
// bias is optional and its shape is not checked here.
std::expected<std::shared_ptr<Linear>, TensorError> loadLinear(const std::map<std::string, Array>& tensors,
                                                               const std::string& path, int groupSize, int bits) {
    auto stored = findWeight(tensors, path, groupSize, bits);
    if (!stored) return std::unexpected(stored.error());
    std::optional<Array> bias;
    if (const auto found = tensors.find(path + ".bias"); found != tensors.end()) bias = found->second;
    if (stored->quantized) return std::make_shared<QuantizedLinear>(std::move(stored->tensor), std::move(bias));
    return std::make_shared<Linear>(std::move(stored->tensor.weight), std::move(bias));
}

// Same choice of format as loadLinear, but a `path.bias` in the map is not looked at.
std::expected<std::shared_ptr<Embedding>, TensorError> loadEmbedding(const std::map<std::string, Array>& tensors,
                                                                     const std::string& path, int groupSize, int bits) {
    auto stored = findWeight(tensors, path, groupSize, bits);
    if (!stored) return std::unexpected(stored.error());
    if (stored->quantized) return std::make_shared<QuantizedEmbedding>(std::move(stored->tensor));
    return std::make_shared<Embedding>(std::move(stored->tensor.weight));
}

}  // namespace quillora::ml
