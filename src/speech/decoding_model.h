#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace quillora {

// One chunk of audio being decoded: its audio features and the model's key-value caches.
class DecodingSequence {
public:
    virtual ~DecodingSequence() = default;
    // The number of audio tokens the chunk takes in its prompt.
    [[nodiscard]] virtual std::int64_t audioTokens() const = 0;
    // Runs `ids` through the model on this sequence's caches, with the chunk's audio features
    // when `withAudio` (only for the shared prompt prefix); the logits after the last id.
    [[nodiscard]] virtual std::vector<float> forward(std::span<const std::int32_t> ids, bool withAudio) = 0;
    // Runs `ids` (no audio) and gives the logits after each of them, in order; a model that can
    // runs them as one pass.
    [[nodiscard]] virtual std::vector<std::vector<float>> forwardRows(std::span<const std::int32_t> ids) {
        std::vector<std::vector<float>> rows;
        for (std::size_t i = 0; i < ids.size(); ++i) rows.push_back(forward(ids.subspan(i, 1), false));
        return rows;
    }
    [[nodiscard]] virtual bool trimmable() const = 0;
    // Drops the last `tokens` tokens from every cache.
    virtual void trim(std::int64_t tokens) = 0;
};

// What the greedy decoder needs of the loaded speech model.
class DecodingModel {
public:
    // The model's end-of-turn and end-of-text ids; never written to a transcript.
    static constexpr std::array<std::int64_t, 2> endTokens{151645, 151643};

    // How long audio is cut into chunks, in seconds.
    struct ChunkRule {
        double length = 1200;
        double minimumLength = 1;
        double searchExpansion = 5;
        double minimumWindow = 0.1;
    };

    virtual ~DecodingModel() = default;
    // False while no model (and so no tokenizer) is loaded.
    [[nodiscard]] virtual bool hasTokenizer() const = 0;
    [[nodiscard]] virtual std::vector<std::int64_t> encode(const QString& text) const = 0;
    [[nodiscard]] virtual QString decode(std::span<const std::int64_t> tokens) const = 0;
    [[nodiscard]] virtual int sampleRate() const = 0;
    [[nodiscard]] virtual std::vector<std::span<const float>> chunks(std::span<const float> audio,
                                                                     const ChunkRule& rule) const = 0;
    // Preprocesses one chunk and makes fresh caches for it. Once `stop` is requested, its forward
    // passes may end between layers: their logits are then of no use, and the caller ends.
    [[nodiscard]] virtual std::unique_ptr<DecodingSequence> sequence(std::span<const float> chunk,
                                                                     std::stop_token stop) = 0;
    // The prompt for a chunk; prompts of different languages differ only in the language name,
    // and each ends right before the first transcript token.
    [[nodiscard]] virtual std::vector<std::int32_t> prompt(std::int64_t audioTokens, const QString& context,
                                                           const QString& languageName) const = 0;
    // Lets go of scratch memory the model keeps between steps.
    virtual void clearCache() {}

    [[nodiscard]] static bool isEnd(std::int64_t token) { return token == endTokens[0] || token == endTokens[1]; }
};

}  // namespace quillora
