#include "ml/decoder/qwen3_model.h"

#include "ml/decoder/attention.h"
#include "ml/linear.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace quillora::ml {
namespace {

// cos and sin of every (position, frequency) pair of the positions first, first + 1, ...:
// [n, headDim / 2, 2], the same for every layer of a pass.
std::vector<float> ropeTable(std::int64_t n, std::int64_t headDim, std::int64_t first, double theta) {
    const std::int64_t half = headDim / 2;
    std::vector<double> inverseFrequency(static_cast<std::size_t>(half));
    for (std::int64_t i = 0; i < half; ++i)
        inverseFrequency[static_cast<std::size_t>(i)] =
            std::pow(theta, -2.0 * static_cast<double>(i) / static_cast<double>(headDim));
    std::vector<float> table(static_cast<std::size_t>(n * half * 2));
    for (std::int64_t t = 0; t < n; ++t)
        for (std::int64_t i = 0; i < half; ++i) {
            const double angle = static_cast<double>(first + t) * inverseFrequency[static_cast<std::size_t>(i)];
            table[static_cast<std::size_t>((t * half + i) * 2)] = static_cast<float>(std::cos(angle));
            table[static_cast<std::size_t>((t * half + i) * 2 + 1)] = static_cast<float>(std::sin(angle));
        }
    return table;
}

// Half-split rotation of one head's row at row t of a table of ropeTable.
void rotateHead(float* head, std::int64_t headDim, std::span<const float> table, std::int64_t t) {
    const std::int64_t half = headDim / 2;
    const float* rotation = table.data() + t * half * 2;
    for (std::int64_t i = 0; i < half; ++i) {
        const float c = rotation[2 * i];
        const float s = rotation[2 * i + 1];
        const float a = head[i];
        const float b = head[i + half];
        head[i] = a * c - b * s;
        head[i + half] = b * c + a * s;
    }
}

Array asF32(const Array& a) { return a.dtype() == Dtype::f32 ? a : a.astype(Dtype::f32); }

TensorError missing(const std::string& what) { return {TensorError::Code::unknownParameter, what}; }

}  // namespace

Qwen3Model::Qwen3Model(Qwen3Config config) : m_config(std::move(config)) {}

std::expected<std::shared_ptr<Qwen3Model>, TensorError> Qwen3Model::fromTensors(
    const std::map<std::string, Array>& tensors, Qwen3Config config) {
    const auto& quantization = config.quantization;
    auto linear = [&](const std::string& path) {
        const auto parameters = quantization.forModule(path);
        return loadLinear(tensors, path, parameters.groupSize, parameters.bits);
    };
    auto norm = [&](const std::string& path,
                    std::int64_t width) -> std::expected<std::shared_ptr<RMSNorm>, TensorError> {
        const auto found = tensors.find(path + ".weight");
        if (found == tensors.end()) return std::unexpected(missing(path + ".weight"));
        if (found->second.ndim() != 1 || found->second.dim(0) != width)
            return std::unexpected(TensorError{TensorError::Code::shapeMismatch, path + ".weight"});
        return std::make_shared<RMSNorm>(found->second, config.rmsNormEps);
    };
    // The config's sizes are outside input: each is held to what the tensors hold, and the
    // products that size the attention rows must not wrap.
    std::int64_t queryWidth = 0;
    std::int64_t keyWidth = 0;
    if (__builtin_mul_overflow(std::int64_t(config.headCount), config.headDim, &queryWidth) ||
        __builtin_mul_overflow(std::int64_t(config.kvHeadCount), config.headDim, &keyWidth))
        return std::unexpected(TensorError{TensorError::Code::invalidArgument, "config head sizes overflow"});
    const std::string lastLayer = "model.layers." + std::to_string(config.layerCount - 1) + ".";
    if (const auto found = tensors.lower_bound(lastLayer);
        found == tensors.end() || !found->first.starts_with(lastLayer))
        return std::unexpected(
            TensorError{TensorError::Code::invalidArgument, "config num_hidden_layers is more than the weights hold"});

    std::shared_ptr<Qwen3Model> model(new Qwen3Model(config));
    auto inner = std::make_shared<Module>();
    const auto embedParameters = quantization.forModule("model.embed_tokens");
    auto embedding = loadEmbedding(tensors, "model.embed_tokens", embedParameters.groupSize, embedParameters.bits);
    if (!embedding) return std::unexpected(embedding.error());
    if (const auto quantized = std::dynamic_pointer_cast<QuantizedEmbedding>(*embedding)) {
        const QuantizedTensor table = quantized->quantized();
        if (table.scales.dim(0) != config.vocabularySize || table.inputWidth() != config.hiddenSize)
            return std::unexpected(TensorError{TensorError::Code::shapeMismatch, "model.embed_tokens"});
    } else if (const Array* table = (*embedding)->parameter("weight");
               table->ndim() != 2 || table->dim(0) != config.vocabularySize || table->dim(1) != config.hiddenSize) {
        return std::unexpected(TensorError{TensorError::Code::shapeMismatch, "model.embed_tokens"});
    }
    inner->setModule("embed_tokens", *embedding);

    std::vector<ModulePtr> layers;
    for (int i = 0; i < config.layerCount; ++i) {
        const std::string prefix = "model.layers." + std::to_string(i) + ".";
        auto layer = std::make_shared<Module>();
        auto attention = std::make_shared<Module>();
        auto mlp = std::make_shared<Module>();
        struct Projection {
            const char* name;
            std::int64_t inputs;
            std::int64_t outputs;
        };
        const std::pair<Module*, std::vector<Projection>> groups[] = {
            {attention.get(),
             {{"q_proj", config.hiddenSize, queryWidth},
              {"k_proj", config.hiddenSize, keyWidth},
              {"v_proj", config.hiddenSize, keyWidth},
              {"o_proj", queryWidth, config.hiddenSize}}},
            {mlp.get(),
             {{"gate_proj", config.hiddenSize, config.intermediateSize},
              {"up_proj", config.hiddenSize, config.intermediateSize},
              {"down_proj", config.intermediateSize, config.hiddenSize}}}};
        for (const auto& [parent, projections] : groups)
            for (const auto& [name, inputs, outputs] : projections) {
                const std::string path = prefix + (parent == attention.get() ? "self_attn." : "mlp.") + name;
                auto loaded = linear(path);
                if (!loaded) return std::unexpected(loaded.error());
                if ((*loaded)->outputWidth() != outputs || (*loaded)->inputWidth() != inputs)
                    return std::unexpected(TensorError{TensorError::Code::shapeMismatch, path});
                parent->setModule(name, *loaded);
            }
        for (const auto& [parent, name, path, width] :
             {std::tuple{attention.get(), "q_norm", prefix + "self_attn.q_norm", config.headDim},
              std::tuple{attention.get(), "k_norm", prefix + "self_attn.k_norm", config.headDim},
              std::tuple{layer.get(), "input_layernorm", prefix + "input_layernorm", config.hiddenSize},
              std::tuple{layer.get(), "post_attention_layernorm", prefix + "post_attention_layernorm",
                         config.hiddenSize}}) {
            auto loaded = norm(path, width);
            if (!loaded) return std::unexpected(loaded.error());
            parent->setModule(name, *loaded);
        }
        layer->setModule("self_attn", attention);
        layer->setModule("mlp", mlp);
        layers.push_back(layer);
    }
    inner->setModules("layers", std::move(layers));
    auto finalNorm = norm("model.norm", config.hiddenSize);
    if (!finalNorm) return std::unexpected(finalNorm.error());
    inner->setModule("norm", *finalNorm);
    model->setModule("model", inner);

    // A stored lm_head wins; otherwise the embedding is the output layer.
    if (tensors.contains("lm_head.weight")) {
        auto head = linear("lm_head");
        if (!head) return std::unexpected(head.error());
        if ((*head)->outputWidth() != config.vocabularySize || (*head)->inputWidth() != config.hiddenSize)
            return std::unexpected(TensorError{TensorError::Code::shapeMismatch, "lm_head"});
        model->setModule("lm_head", *head);
    } else if (!config.tieWordEmbeddings) {
        return std::unexpected(missing("lm_head.weight"));
    }
    return model;
}

KVCaches Qwen3Model::makeCaches() const {
    return KVCaches(static_cast<std::size_t>(m_config.layerCount), KVCache(m_config.kvHeadCount, m_config.headDim));
}

Array Qwen3Model::embed(std::span<const std::int32_t> tokens) const {
    const auto& embedding = childAs<Module>("model").childAs<Embedding>("embed_tokens");
    return asF32(embedding.lookup(Array::fromTokens(tokens)));
}

void Qwen3Model::attention(const Module& layer, const Array& normed, KVCache& cache, std::int64_t tableFirst,
                           std::span<const float> table, float* out) const {
    const auto& block = layer.childAs<Module>("self_attn");
    const std::int64_t n = normed.dim(0);
    const std::int64_t d = m_config.headDim;
    const int heads = m_config.headCount;
    const int kvHeads = m_config.kvHeadCount;
    const std::int64_t first = cache.length();

    const Layer* const projections[] = {&block.childAs<Layer>("q_proj"), &block.childAs<Layer>("k_proj"),
                                        &block.childAs<Layer>("v_proj")};
    const std::vector<Array> qkv = forwardAll(normed, projections);
    std::vector<float> own;
    if (first != tableFirst) {  // a cache of another length than the first layer's
        own = ropeTable(n, d, first, m_config.ropeTheta);
        table = own;
    }
    // Each KV head's norms, rotation and new cache rows are made by the jobs that attend with
    // them: on this thread alone they read across cores what the projections had just written.
    const Array rawQ = asF32(qkv[0]);
    const Array rawK = asF32(qkv[1]);
    const Array rawV = asF32(qkv[2]);
    const float* qd = rawQ.data<float>();
    const float* kd = rawK.data<float>();
    const float* vd = rawV.data<float>();
    const RMSNorm::Rows normQuery = block.childAs<RMSNorm>("q_norm").rows();
    const RMSNorm::Rows normKey = block.childAs<RMSNorm>("k_norm").rows();
    const int group = heads / kvHeads;
    cache.extend(n);
    KvHeadWork work;
    work.queries = [&](int kv, float* queries) {
        for (std::int64_t t = 0; t < n; ++t) {
            float* rows = queries + t * group * d;
            normQuery(qd + (t * heads + kv * group) * d, group, rows);
            for (int h = 0; h < group; ++h) rotateHead(rows + h * d, d, table, t);
        }
    };
    work.positions = [&](int kv, std::int64_t begin, std::int64_t end) {
        for (std::int64_t position = begin; position < end; ++position) {
            const std::int64_t t = position - first;
            const std::int64_t row = (t * kvHeads + kv) * d;
            float* key = cache.key(kv, position);
            normKey(kd + row, 1, key);
            rotateHead(key, d, table, t);
            std::copy_n(vd + row, d, cache.value(kv, position));
        }
    };
    attend(n, heads, cache, out, work);
}

Array Qwen3Model::forwardEmbeddings(const Array& embeddings, KVCaches& caches,
                                    std::span<const std::int64_t> rows) const {
    return *forwardEmbeddings(embeddings, caches, rows, std::stop_token());
}

std::optional<Array> Qwen3Model::forwardEmbeddings(const Array& embeddings, KVCaches& caches,
                                                   std::span<const std::int64_t> rows,
                                                   const std::stop_token& stop) const {
    const std::int64_t hidden = m_config.hiddenSize;
    const auto n = static_cast<std::int64_t>(embeddings.size()) / hidden;
    Array x = asF32(embeddings).copy().reshape({n, hidden});
    const auto& inner = childAs<Module>("model");
    const auto& layers = *inner.childList("layers");

    Array attended = Array::empty({n, m_config.headCount * m_config.headDim}, Dtype::f32);
    const std::int64_t first = caches.empty() ? 0 : caches[0].length();
    const std::vector<float> rotations = ropeTable(n, m_config.headDim, first, m_config.ropeTheta);
    // A stopped pass takes back the positions its layers appended so far.
    const std::vector<std::int64_t> held = stop.stop_possible() ? lengths(caches) : std::vector<std::int64_t>();
    const auto stopped = [&] {
        if (!stop.stop_requested()) return false;
        trimTo(caches, held);
        return true;
    };
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (stopped()) return std::nullopt;
        const Module& layer = *layers[i];
        attention(layer, layer.childAs<Layer>("input_layernorm").forward(x), caches[i], first, rotations,
                  attended.mutableData<float>());
        addForward(x, attended, layer.childAs<Module>("self_attn").childAs<Layer>("o_proj"));
        if (stopped()) return std::nullopt;

        const auto& mlp = layer.childAs<Module>("mlp");
        const Array h = layer.childAs<Layer>("post_attention_layernorm").forward(x);
        const Array gated = gatedForward(h, mlp.childAs<Layer>("gate_proj"), mlp.childAs<Layer>("up_proj"));
        if (stopped()) return std::nullopt;
        addForward(x, gated, mlp.childAs<Layer>("down_proj"));
    }

    if (rows.empty())  // a prefill step: the caches are all the caller wants
        return Array::zeros({0, m_config.vocabularySize}, Dtype::f32);
    Array selected = Array::empty({static_cast<std::int64_t>(rows.size()), hidden}, Dtype::f32);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::int64_t row = rows[r] < 0 ? rows[r] + n : rows[r];
        if (row < 0 || row >= n) std::abort();  // a caller's programming error
        std::copy_n(x.data<float>() + row * hidden, hidden,
                    selected.mutableData<float>() + static_cast<std::int64_t>(r) * hidden);
    }
    const Array normed = inner.childAs<Layer>("norm").forward(selected);
    if (child("lm_head") != nullptr) return asF32(childAs<Layer>("lm_head").forward(normed));
    return asF32(inner.childAs<Embedding>("embed_tokens").asLinear(normed));
}

Array Qwen3Model::forward(std::span<const std::int32_t> tokens, KVCaches& caches,
                          std::span<const std::int64_t> rows) const {
    return forwardEmbeddings(embed(tokens), caches, rows);
}

Array Qwen3Model::forwardSteps(std::span<const std::int32_t> tokens, KVCaches& caches) const {
    // Products of a few rows differ in their last bits from those of one row, and attention and
    // the norms work row by row already.
    const SingleRowProducts oneByOne(static_cast<std::int64_t>(tokens.size()));
    std::vector<std::int64_t> rows(tokens.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::int64_t>(i);
    return forward(tokens, caches, rows);
}

}  // namespace quillora::ml
