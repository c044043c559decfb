#include "ml/qwen3_asr/qwen3_asr_model.h"

#include "ml/decoder/qwen3_model.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quillora::ml {
namespace {

// Tokens of the prompt that are not in the config; these ids are the released models' and stand
// only when a tokenizer does not name them.
constexpr std::int32_t kImStart = 151644;
constexpr std::int32_t kImEnd = 151645;
constexpr std::int32_t kAsrText = 151704;
// Positions run through the decoder at a time: bounds the activations of a long prompt (20 min of
// audio is 15,600 positions) without changing the result.
constexpr std::int64_t kPrefillStep = 512;

TensorError invalid(std::string detail) { return {TensorError::Code::invalidArgument, std::move(detail)}; }

// Hugging Face folders keep everything under "thinker."; the module tree uses MLX's names.
std::map<std::string, Array> withoutThinkerPrefix(std::map<std::string, Array> tensors) {
    constexpr std::string_view prefix = "thinker.";
    std::map<std::string, Array> renamed;
    for (auto& [name, array] : tensors)
        renamed.insert_or_assign(name.starts_with(prefix) ? name.substr(prefix.size()) : name, std::move(array));
    return renamed;
}

std::int32_t idOf(const Tokenizer& tokenizer, std::string_view token, std::int32_t fallback) {
    return tokenizer.tokenToId(token).value_or(fallback);
}

// The valid frames of [1, bins, T] features as [bins, valid].
Array validFrames(const AudioFeatures& audio, std::int64_t bins) {
    const std::int64_t frames = audio.features.dim(-1);
    std::int64_t valid = frames;
    if (audio.featureMask.size() == static_cast<std::size_t>(frames)) {
        const std::vector<std::int32_t> mask = audio.featureMask.astype(Dtype::i32).toInts();
        valid = std::count_if(mask.begin(), mask.end(), [](std::int32_t m) { return m != 0; });
    }
    const Array all = audio.features.astype(Dtype::f32).reshape({bins, frames});
    if (valid == frames) return all;
    Array kept = Array::empty({bins, valid}, Dtype::f32);
    for (std::int64_t b = 0; b < bins; ++b)
        std::memcpy(kept.mutableData<float>() + b * valid, all.data<float>() + b * frames,
                    static_cast<std::size_t>(valid) * sizeof(float));
    return kept;
}

std::optional<TensorError> checkIds(const Qwen3Config& text, std::span<const std::int32_t> ids,
                                    const KVCaches& caches) {
    if (ids.empty()) return invalid("no token ids to run");
    if (caches.size() != static_cast<std::size_t>(text.layerCount)) return invalid("the caches are not this model's");
    for (const std::int32_t id : ids)
        if (id < 0 || id >= text.vocabularySize)
            return invalid("token id " + std::to_string(id) + " is outside the vocabulary");
    return std::nullopt;
}

}  // namespace

Qwen3AsrModel::Qwen3AsrModel(Qwen3AsrConfig config, std::shared_ptr<AudioEncoder> audio,
                             std::shared_ptr<Qwen3Model> text)
    : m_config(std::move(config)), m_audio(std::move(audio)), m_text(std::move(text)) {
    // The decoder's own subtrees are shared, so a leaf replaced here is replaced in the decoder.
    setModule("audio_tower", m_audio);
    setModule("model", m_text->child("model"));
    if (auto head = m_text->child("lm_head")) setModule("lm_head", std::move(head));
}

std::expected<std::shared_ptr<Qwen3AsrModel>, TensorError> Qwen3AsrModel::fromTensors(
    const std::map<std::string, Array>& tensors, Qwen3AsrConfig config) {
    const std::map<std::string, Array> named = withoutThinkerPrefix(tensors);
    auto audio = AudioEncoder::fromTensors(named, config.audio, config.text.quantization);
    if (!audio) return std::unexpected(audio.error());
    auto text = Qwen3Model::fromTensors(named, config.text);
    if (!text) return std::unexpected(text.error());
    return std::shared_ptr<Qwen3AsrModel>(new Qwen3AsrModel(std::move(config), *audio, *text));
}

std::expected<std::shared_ptr<Qwen3AsrModel>, TensorError> Qwen3AsrModel::load(const std::filesystem::path& folder) {
    auto config = loadQwen3AsrConfig(folder / "config.json");
    if (!config) return std::unexpected(config.error());
    std::optional<Tokenizer> tokenizer;
    std::error_code error;
    if (std::filesystem::exists(folder / "tokenizer.json", error) ||
        std::filesystem::exists(folder / "vocab.json", error)) {
        auto loaded = Tokenizer::load(folder);
        if (!loaded)
            return std::unexpected(TensorError{TensorError::Code::damagedFile,
                                               folder.string() + ": " + std::string(errorMessage(loaded.error()))});
        const auto pad = loaded->tokenToId("<|audio_pad|>");
        if (!pad) return std::unexpected(invalid(folder.string() + ": the tokenizer has no <|audio_pad|>"));
        if (*pad != config->audioTokenId)
            return std::unexpected(invalid(folder.string() + ": <|audio_pad|> is not the config's audio token"));
        tokenizer = std::move(*loaded);
    }
    auto tensors = loadModelTensors(folder);
    if (!tensors) return std::unexpected(tensors.error());
    auto model = fromTensors(*tensors, std::move(*config));
    if (!model) return std::unexpected(model.error());
    (*model)->m_tokenizer = std::move(tokenizer);
    return model;
}

const Tokenizer* Qwen3AsrModel::tokenizer() const { return m_tokenizer ? &*m_tokenizer : nullptr; }

int Qwen3AsrModel::sampleRate() const { return AsrFeatures::sampleRate; }

AudioFeatures Qwen3AsrModel::preprocess(std::span<const float> samples) const { return preprocessAudio(samples); }

std::vector<std::int32_t> Qwen3AsrModel::buildPrompt(std::int64_t audioTokens, std::string_view context,
                                                     std::string_view languageName) const {
    if (!m_tokenizer) return {};
    const Tokenizer& tokenizer = *m_tokenizer;
    const std::int32_t imStart = idOf(tokenizer, "<|im_start|>", kImStart);
    const std::int32_t imEnd = idOf(tokenizer, "<|im_end|>", kImEnd);
    std::vector<std::int32_t> ids;
    ids.reserve(static_cast<std::size_t>(std::max<std::int64_t>(audioTokens, 0)) + context.size() + 32);
    const auto text = [&](std::string_view plain) {
        const auto encoded = tokenizer.encodeOrdinary(plain);
        ids.insert(ids.end(), encoded.begin(), encoded.end());
    };
    ids.push_back(imStart);
    text("system\n" + std::string(context));
    ids.push_back(imEnd);
    text("\n");
    ids.push_back(imStart);
    text("user\n");
    ids.push_back(m_config.audioStartTokenId);
    ids.insert(ids.end(), static_cast<std::size_t>(std::max<std::int64_t>(audioTokens, 0)), m_config.audioTokenId);
    ids.push_back(m_config.audioEndTokenId);
    ids.push_back(imEnd);
    text("\n");
    ids.push_back(imStart);
    text("assistant\n");
    if (!languageName.empty()) {
        text("language " + std::string(languageName));
        ids.push_back(idOf(tokenizer, "<asr_text>", kAsrText));
    }
    return ids;
}

KVCaches Qwen3AsrModel::makeCache() const { return m_text->makeCaches(); }

std::expected<Array, TensorError> Qwen3AsrModel::forward(std::span<const std::int32_t> ids, const AudioFeatures* audio,
                                                         KVCaches& caches, const std::stop_token& stop) const {
    if (auto unfit = checkIds(m_config.text, ids, caches)) return std::unexpected(*unfit);
    if (audio == nullptr)
        return forwardEncoded(ids, Array::zeros({0, m_config.text.hiddenSize}, Dtype::f32), caches, stop);
    const std::int64_t bins = m_config.audio.melBins;
    if (audio->features.ndim() < 2 || audio->features.dim(-2) != bins ||
        static_cast<std::int64_t>(audio->features.size()) != bins * audio->features.dim(-1))
        return std::unexpected(invalid("the audio features are not " + std::to_string(bins) + " mel bins"));
    const Array frames = validFrames(*audio, bins);
    const auto pads = static_cast<std::int64_t>(std::count(ids.begin(), ids.end(), m_config.audioTokenId));
    const std::int64_t expected = audioTokenCount(frames.dim(-1));
    if (pads != expected)
        return std::unexpected(invalid("the prompt holds " + std::to_string(pads) + " audio positions for " +
                                       std::to_string(expected) + " audio tokens"));
    const auto encoded = m_audio->forward(frames, false, stop);
    if (!encoded) return std::unexpected(stoppedWork());
    return forwardEncoded(ids, *encoded, caches, stop);
}

std::expected<Array, TensorError> Qwen3AsrModel::forwardEncoded(std::span<const std::int32_t> ids, const Array& audio,
                                                                KVCaches& caches, const std::stop_token& stop) const {
    if (auto unfit = checkIds(m_config.text, ids, caches)) return std::unexpected(*unfit);
    const std::int64_t hidden = m_config.text.hiddenSize;
    const auto pads = static_cast<std::int64_t>(std::count(ids.begin(), ids.end(), m_config.audioTokenId));
    const std::int64_t rows = audio.ndim() == 2 ? audio.dim(0) : -1;
    // Pads with no audio given are the plain token's embedding, as before any audio is known.
    if (rows != 0 && (rows != pads || audio.dim(1) != hidden))
        return std::unexpected(invalid("the prompt holds " + std::to_string(pads) + " audio positions for " +
                                       std::to_string(rows) + " audio tokens"));

    Array embeddings = m_text->embed(ids);
    if (embeddings.isView()) embeddings = embeddings.copy();
    if (rows > 0) {
        const Array encoded = audio.dtype() == Dtype::f32 ? audio : audio.astype(Dtype::f32);
        float* target = embeddings.mutableData<float>();
        std::int64_t next = 0;
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == m_config.audioTokenId)
                std::memcpy(target + static_cast<std::int64_t>(i) * hidden, encoded.data<float>() + next++ * hidden,
                            static_cast<std::size_t>(hidden) * sizeof(float));
    }
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t last[] = {-1};
    // A stop takes back the earlier steps too.
    const std::vector<std::int64_t> held = stop.stop_possible() ? lengths(caches) : std::vector<std::int64_t>();
    for (std::int64_t first = 0;; first += kPrefillStep) {
        const Array step = embeddings.slice(first, std::min(n, first + kPrefillStep));
        const bool final = first + kPrefillStep >= n;
        auto logits = m_text->forwardEmbeddings(
            step, caches, final ? std::span<const std::int64_t>(last) : std::span<const std::int64_t>(), stop);
        if (!logits) {
            trimTo(caches, held);
            return std::unexpected(stoppedWork());
        }
        if (final) return std::move(*logits);
    }
}

}  // namespace quillora::ml
