#pragma once

#include "foundation/uptime_clock.h"
#include "kit/dictation/language.h"
#include "kit/recognition/engine_error.h"
#include "kit/recognition/recognition.h"
#include "ml/decoder/draft_lookup.h"
#include "speech/decoding_model.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <variant>
#include <vector>

namespace quillora {

class DigitWatch;

// One recognition request to the greedy decoder: the audio's language is chosen among the
// candidates where their prompts first differ, unsure ends are passed over a few times, spoken
// numbers may become digits, and a token loop stops the pass. The caller holds the GPU lease.
struct QwenDecoding {
    struct Cancelled {
        friend bool operator==(Cancelled, Cancelled) = default;
    };
    using Error = std::variant<EngineError, Cancelled>;

    struct Decoded {
        QString text;
        Language language;
        double certainty = 1;
        DecodeStats stats;
        // The kept tokens the text was decoded from.
        std::vector<std::int64_t> tokens{};
    };

    using OnUpdate = std::function<void(const QString&)>;

    DecodingModel& model;
    // Candidates in the caller's order; the first is favoured when the model is unsure.
    QList<Language> languages;
    QString context;
    std::int64_t maxTokens = 0;
    bool numbersAsDigits = false;
    UptimeClock clock;
    // A guess of the transcript's tokens (such as a pass decoded while the recording ran): runs
    // of it are checked in one forward pass each, and the transcript is the same as without it.
    std::vector<std::int64_t> draftTokens{};

    // Runs on the calling thread; `onUpdate` gets the text so far at most once per `updateEvery`.
    [[nodiscard]] std::expected<Decoded, Error> run(std::span<const float> audio,
                                                    std::optional<UptimeClock::Duration> updateEvery,
                                                    const OnUpdate& onUpdate, std::stop_token stop = {});

    // 40 tokens per second of audio plus 64, capped by `maxTokens`.
    [[nodiscard]] static std::int64_t budget(std::size_t samples, int sampleRate, std::int64_t maxTokens);

private:
    struct Choice {
        std::size_t index = 0;
        std::vector<float> logits;
        double probability = 1;
    };
    struct Pass {
        std::vector<std::int64_t> tokens;
        QList<EndEvent> ends;
    };
    using Feed = std::function<std::vector<float>(std::span<const std::int32_t>)>;
    using OneFeed = std::function<std::vector<float>(std::int64_t)>;
    using OnTokens = std::function<void(std::span<const std::int64_t>)>;

    // The guess for a chunk that starts after `written` kept tokens, whose rows hold `vocabulary` logits.
    [[nodiscard]] std::optional<ml::DraftLookup> draftFor(std::size_t written, std::size_t vocabulary) const;
    [[nodiscard]] static Choice choose(const std::vector<std::vector<std::int32_t>>& prompts, std::size_t prefix,
                                       std::vector<float> logits, const Feed& feed);
    [[nodiscard]] std::expected<Pass, Error> decodeText(std::vector<float> logits, std::int64_t limit,
                                                        const OneFeed& feed, DigitWatch* digits,
                                                        const OnTokens& onTokens, const std::stop_token& stop);
};

}  // namespace quillora
