#pragma once

#include "ml/decoder/kv_cache.h"
#include "ml/decoder/qwen3_config.h"
#include "ml/nn/layers.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora::ml {

// x / sqrt(mean(x²) + eps) · weight over the last axis, in f32; parameter "weight".
class RMSNorm : public Layer {
public:
    RMSNorm(Array weight, float eps);
    [[nodiscard]] Array forward(const Array& x) const override;

private:
    // The weight in f32, with the array it came from: a decode step runs hundreds of norms, which
    // took a quarter of its time outside the products, most of it widening a bf16 weight each call.
    struct Widened {
        Array source;
        std::vector<float> values;
    };

public:
    // The norm of raw f32 rows with the weight it was made with, for threads that each take a few
    // rows: one look-up of the weight serves them all. The same bits as forward.
    class Rows {
    public:
        // Rows x [rows, width] into y, which must not overlap x.
        void operator()(const float* x, std::int64_t rows, float* y) const;

    private:
        friend class RMSNorm;
        Rows(std::shared_ptr<const Widened> weight, float eps) : m_weight(std::move(weight)), m_eps(eps) {}
        std::shared_ptr<const Widened> m_weight;
        float m_eps;
    };
    [[nodiscard]] Rows rows() const { return {widened(), m_eps}; }

private:
    [[nodiscard]] std::shared_ptr<const Widened> widened() const;

    float m_eps;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<const Widened> m_widened;
};

// A Qwen3 text decoder as the module tree MLX names it: model.embed_tokens, model.layers.N
// (self_attn.{q,k,v,o}_proj, self_attn.{q,k}_norm, mlp.{gate,up,down}_proj, input_layernorm,
// post_attention_layernorm), model.norm and, when untied, lm_head. Layers are looked up on every
// pass, so a leaf replaced by path takes effect at once.
class Qwen3Model : public Module {
public:
    // Builds the tree from named tensors; a module is quantized when its scales are stored.
    static std::expected<std::shared_ptr<Qwen3Model>, TensorError> fromTensors(
        const std::map<std::string, Array>& tensors, Qwen3Config config);

    [[nodiscard]] const Qwen3Config& config() const { return m_config; }
    // A fresh, empty cache for every layer.
    [[nodiscard]] KVCaches makeCaches() const;

    // Token embeddings [n, hidden] in f32.
    [[nodiscard]] Array embed(std::span<const std::int32_t> tokens) const;
    // Runs n positions [n, hidden] (or [1, n, hidden]) after what the caches hold and appends them;
    // returns logits [rows, vocabulary] in f32 for the requested rows (negative counts from the end).
    [[nodiscard]] Array forwardEmbeddings(const Array& embeddings, KVCaches& caches,
                                          std::span<const std::int64_t> rows) const;
    // The same, ended between layers (and between a layer's attention and the two halves of its
    // MLP) once `stop` is requested: then nothing, and the caches hold what they held before.
    [[nodiscard]] std::optional<Array> forwardEmbeddings(const Array& embeddings, KVCaches& caches,
                                                         std::span<const std::int64_t> rows,
                                                         const std::stop_token& stop) const;
    [[nodiscard]] Array forward(std::span<const std::int32_t> tokens, KVCaches& caches,
                                std::span<const std::int64_t> rows) const;
    // Runs a few tokens after what the caches hold as one pass and returns the logits after each
    // [n, vocabulary], every row exactly as one-token passes in turn would give it: the pass that
    // checks a guess of the next tokens.
    [[nodiscard]] Array forwardSteps(std::span<const std::int32_t> tokens, KVCaches& caches) const;

private:
    explicit Qwen3Model(Qwen3Config config);
    // `table` holds the rotations of positions from tableFirst on (see ropeTable).
    void attention(const Module& layer, const Array& normed, KVCache& cache, std::int64_t tableFirst,
                   std::span<const float> table, float* out) const;

    Qwen3Config m_config;
};

// All tensors of a model folder: the shards its model.safetensors.index.json names, else
// model.safetensors, else every *.safetensors in name order.
std::expected<std::map<std::string, Array>, TensorError> loadModelTensors(const std::filesystem::path& folder);
// config.json and the weights of a folder.
std::expected<std::shared_ptr<Qwen3Model>, TensorError> loadQwen3Model(const std::filesystem::path& folder);

}  // namespace quillora::ml
