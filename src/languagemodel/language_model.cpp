#include "languagemodel/language_model.h"

namespace quillora {
namespace {

class IteratorSource final : public TokenSource {
public:
    IteratorSource(std::shared_ptr<const ml::Qwen3Model> model, std::vector<std::int32_t> prompt, ml::KVCaches caches,
                   ml::GenerateParameters parameters, ml::Sampler sampler)
        : m_model(std::move(model)),
          m_iterator(*m_model, std::move(prompt), std::move(caches), std::move(parameters), std::move(sampler)) {}

    std::optional<std::int32_t> next() override { return m_iterator.next(); }

private:
    std::shared_ptr<const ml::Qwen3Model> m_model;  // outlives the iterator that refers to it
    ml::TokenIterator m_iterator;
};

}  // namespace

Qwen3LanguageModel::Qwen3LanguageModel(std::shared_ptr<const ml::Qwen3Model> model, Tokenizer tokenizer)
    : m_model(std::move(model)), m_tokenizer(std::move(tokenizer)) {}

std::expected<std::shared_ptr<LanguageModel>, std::string> Qwen3LanguageModel::load(
    const std::filesystem::path& folder) {
    auto tokenizer = Tokenizer::load(folder);
    if (!tokenizer) return std::unexpected(std::string(errorMessage(tokenizer.error())));
    auto model = ml::loadQwen3Model(folder);
    if (!model) return std::unexpected(ml::describe(model.error()));
    return std::make_shared<Qwen3LanguageModel>(std::move(*model), std::move(*tokenizer));
}

bool Qwen3LanguageModel::prefill(std::span<const std::int32_t> tokens, ml::KVCaches& caches,
                                 const std::stop_token& stop) const {
    return tokens.empty() || m_model->forwardEmbeddings(m_model->embed(tokens), caches, {}, stop).has_value();
}

std::unique_ptr<TokenSource> Qwen3LanguageModel::generate(std::vector<std::int32_t> prompt, ml::KVCaches caches,
                                                          ml::GenerateParameters parameters,
                                                          ml::Sampler sampler) const {
    return std::make_unique<IteratorSource>(m_model, std::move(prompt), std::move(caches), std::move(parameters),
                                            std::move(sampler));
}

}  // namespace quillora
