#pragma once

#include "ml/decoder/generate_parameters.h"
#include "ml/decoder/kv_cache.h"
#include "ml/decoder/token_iterator.h"
#include "ml/tokenizer.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace quillora {

// Tokens generated one at a time; none once the budget is spent or a stop token came.
class TokenSource {
public:
    virtual ~TokenSource() = default;
    virtual std::optional<std::int32_t> next() = 0;
};

// A loaded instruction-tuned model with its tokenizer: what the language-model service needs of
// it. Every call blocks the calling thread; the service makes them on its own worker.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;

    [[nodiscard]] virtual const Tokenizer& tokenizer() const = 0;
    // A fresh, empty cache per layer.
    [[nodiscard]] virtual ml::KVCaches makeCaches() const = 0;
    // Runs the tokens after what the caches hold, so that they hold them too; no logits. False when
    // `stop` ended the pass between layers: the caches then hold what they held before.
    virtual bool prefill(std::span<const std::int32_t> tokens, ml::KVCaches& caches,
                         const std::stop_token& stop) const = 0;
    // Generates after `prompt`, starting from `caches`; a sampler replaces the parameters' choice.
    [[nodiscard]] virtual std::unique_ptr<TokenSource> generate(std::vector<std::int32_t> prompt, ml::KVCaches caches,
                                                                ml::GenerateParameters parameters,
                                                                ml::Sampler sampler = {}) const = 0;
};

// A Qwen3 decoder held in memory with its tokenizer.
class Qwen3LanguageModel final : public LanguageModel {
public:
    Qwen3LanguageModel(std::shared_ptr<const ml::Qwen3Model> model, Tokenizer tokenizer);

    // config.json, the weights and the tokenizer of a folder; the failure's text when one fails.
    [[nodiscard]] static std::expected<std::shared_ptr<LanguageModel>, std::string> load(
        const std::filesystem::path& folder);

    [[nodiscard]] const Tokenizer& tokenizer() const override { return m_tokenizer; }
    [[nodiscard]] ml::KVCaches makeCaches() const override { return m_model->makeCaches(); }
    bool prefill(std::span<const std::int32_t> tokens, ml::KVCaches& caches,
                 const std::stop_token& stop) const override;
    [[nodiscard]] std::unique_ptr<TokenSource> generate(std::vector<std::int32_t> prompt, ml::KVCaches caches,
                                                        ml::GenerateParameters parameters,
                                                        ml::Sampler sampler) const override;

    [[nodiscard]] const ml::Qwen3Model& model() const { return *m_model; }

private:
    std::shared_ptr<const ml::Qwen3Model> m_model;
    Tokenizer m_tokenizer;
};

}  // namespace quillora
