#include "service_fixtures.h"

#include "ml/safetensors.h"
#include "tiny_model.h"
#include "tokenizer_fixtures.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

namespace quillora::test {
namespace {

namespace fs = std::filesystem;

// This process's model folders, removed when it ends: every test process writes its own.
fs::path processFolder() {
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quillora-language-model-XXXXXX"));
    return fs::path(folder.path().toStdString());
}

QString writeFolder(const char* name) {
    const auto* tokenizers = tokenizer_test::qwenTokenizerFolders();
    if (tokenizers == nullptr) return {};
    const fs::path folder = processFolder() / name;
    if (!ml::test::writeTinyModel(folder)) {
        ADD_FAILURE() << "The tiny model folder could not be written";
        return {};
    }
    // The instruct model's template: no empty think block after the generation prompt.
    fs::copy_file(tokenizers->instruct / "tokenizer_config.json", folder / "tokenizer_config.json",
                  fs::copy_options::overwrite_existing);
    return QString::fromStdString(folder.string());
}

class Source final : public TokenSource {
public:
    Source(std::vector<TokenId> script, int budget, ml::Sampler sampler, std::function<void()> onToken)
        : m_script(std::move(script)), m_budget(budget), m_sampler(std::move(sampler)), m_onToken(std::move(onToken)) {}

    std::optional<std::int32_t> next() override {
        if (m_next >= m_script.size() || int(m_next) >= m_budget) return std::nullopt;
        if (m_onToken) m_onToken();
        TokenId token = m_script[m_next++];
        if (m_sampler) {
            // Logits that make the scripted token the likeliest.
            std::vector<float> logits(151936, 0.0f);
            logits[std::size_t(token)] = 4.0f;
            token = m_sampler(ml::Array::fromFloats(logits, {std::int64_t(logits.size())}));
        }
        return token;
    }

private:
    std::vector<TokenId> m_script;
    std::size_t m_next = 0;
    int m_budget;
    ml::Sampler m_sampler;
    std::function<void()> m_onToken;
};

// Small random f16 values, written as bits: no float buffer of the whole tensor.
ml::Array randomHalves(ml::Shape shape, std::uint32_t& state) {
    ml::Array array = ml::Array::empty(std::move(shape), ml::Dtype::f16);
    auto* bits = static_cast<std::uint16_t*>(array.mutableData());
    for (std::size_t i = 0; i < array.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bits[i] = std::uint16_t((state & 0x83FFu) | 0x2400u);
    }
    return array;
}

}  // namespace

std::int64_t writeLargeModel(const fs::path& folder, const fs::path& tokenizerFrom) {
    constexpr std::int64_t hidden = 576;
    constexpr std::int64_t intermediate = 1152;
    ml::test::TinyModelOptions options;
    options.quantized = false;
    auto config = ml::test::tinyDecoderConfig(options);
    config["hidden_size"] = hidden;
    config["intermediate_size"] = intermediate;
    const std::int64_t heads = config["num_attention_heads"], kvHeads = config["num_key_value_heads"],
                       headDim = config["head_dim"], vocabulary = config["vocab_size"];
    const int layers = config["num_hidden_layers"];
    std::uint32_t state = 2463534242u;
    std::vector<std::pair<std::string, ml::Array>> tensors;
    tensors.emplace_back("model.embed_tokens.weight", randomHalves({vocabulary, hidden}, state));
    const auto ones = [](std::int64_t width) { return ml::Array::full({width}, 1.0f, ml::Dtype::f16); };
    for (int layer = 0; layer < layers; ++layer) {
        const std::string p = "model.layers." + std::to_string(layer) + ".";
        tensors.emplace_back(p + "input_layernorm.weight", ones(hidden));
        tensors.emplace_back(p + "post_attention_layernorm.weight", ones(hidden));
        tensors.emplace_back(p + "self_attn.q_norm.weight", ones(headDim));
        tensors.emplace_back(p + "self_attn.k_norm.weight", ones(headDim));
        tensors.emplace_back(p + "self_attn.q_proj.weight", randomHalves({heads * headDim, hidden}, state));
        tensors.emplace_back(p + "self_attn.k_proj.weight", randomHalves({kvHeads * headDim, hidden}, state));
        tensors.emplace_back(p + "self_attn.v_proj.weight", randomHalves({kvHeads * headDim, hidden}, state));
        tensors.emplace_back(p + "self_attn.o_proj.weight", randomHalves({hidden, heads * headDim}, state));
        tensors.emplace_back(p + "mlp.gate_proj.weight", randomHalves({intermediate, hidden}, state));
        tensors.emplace_back(p + "mlp.up_proj.weight", randomHalves({intermediate, hidden}, state));
        tensors.emplace_back(p + "mlp.down_proj.weight", randomHalves({hidden, intermediate}, state));
    }
    tensors.emplace_back("model.norm.weight", ones(hidden));
    std::int64_t bytes = 0;
    for (const auto& tensor : tensors) bytes += std::int64_t(tensor.second.nbytes());

    std::error_code error;
    for (const char* name : {"tokenizer.json", "tokenizer_config.json"})
        fs::copy_file(tokenizerFrom / name, folder / name, fs::copy_options::overwrite_existing, error);
    if (error) return 0;
    std::ofstream(folder / "config.json") << config.dump(2);
    if (!ml::saveSafetensors(folder / "model.safetensors", tensors, {{"format", "mlx"}})) return 0;
    return bytes;
}

QString tinyModelFolder() {
    static const QString folder = writeFolder("tiny");
    if (folder.isEmpty()) ADD_FAILURE() << "No tiny model folder";
    return folder;
}

QString otherTinyModelFolder() {
    static const QString folder = writeFolder("other");
    return folder;
}

const Tokenizer& tinyTokenizer() {
    static const Tokenizer tokenizer = [] {
        auto loaded = Tokenizer::load(tinyModelFolder().toStdString());
        if (!loaded) std::abort();
        return *loaded;
    }();
    return tokenizer;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool finish(QCoro::Task<void> task) {
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<void> inner, std::shared_ptr<bool> finished) -> QCoro::Task<void> {
        co_await std::move(inner);
        *finished = true;
    }(std::move(task), done);
    return waitUntil([&] { return *done; });
}

UptimeClock SteppedClock::clock() const {
    auto state = m_state;
    return UptimeClock([state] { return state->now.load(); },
                       [state](UptimeClock::Duration d, std::stop_token stop) {
                           const double end = state->now + d.count();
                           while (state->now < end) {
                               if (stop.stop_requested()) return false;
                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                           }
                           return true;
                       },
                       [state](UptimeClock::Duration d, std::stop_token stop) -> QCoro::Task<bool> {
                           const double end = state->now + d.count();
                           ++state->sleeping;
                           ++state->begun;
                           while (state->now < end && !stop.stop_requested()) {
                               QTimer tick;
                               tick.setSingleShot(true);
                               tick.setInterval(1);
                               tick.start();
                               co_await tick;
                           }
                           --state->sleeping;
                           co_return !stop.stop_requested();
                       });
}

ml::KVCaches ScriptedModel::makeCaches() const { return {ml::KVCache(1, 1)}; }

bool ScriptedModel::prefill(std::span<const std::int32_t> tokens, ml::KVCaches& caches, const std::stop_token&) const {
    const std::vector<float> zeros(tokens.size(), 0.0f);
    for (auto& cache : caches) cache.append(zeros.data(), zeros.data(), std::int64_t(tokens.size()));
    ++prefillSteps;
    if (onPrefillStep) onPrefillStep();
    return true;
}

std::unique_ptr<TokenSource> ScriptedModel::generate(std::vector<std::int32_t> prompt, ml::KVCaches caches,
                                                     ml::GenerateParameters parameters, ml::Sampler sampler) const {
    generations.emplace_back(prompt.size(), caches.empty() ? 0 : caches.front().length());
    return std::make_unique<Source>(script, parameters.maxTokens.value_or(1 << 30), std::move(sampler), onToken);
}

}  // namespace quillora::test
