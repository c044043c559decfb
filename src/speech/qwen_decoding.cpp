#include "speech/qwen_decoding.h"

#include "kit/recognition/prompt_choice.h"
#include "kit/recognition/transcript_end.h"
#include "speech/digit_watch.h"
#include "speech/drafted_feed.h"
#include "speech/logits_math.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace quillora {
namespace {

constexpr double tokensPerSecond = 40;
constexpr std::int64_t extraTokens = 64;
constexpr std::size_t cacheClearEvery = 256;
constexpr std::size_t yieldEvery = 32;

}  // namespace

std::int64_t QwenDecoding::budget(std::size_t samples, int sampleRate, std::int64_t maxTokens) {
    const double seconds = sampleRate > 0 ? double(samples) / double(sampleRate) : 0;
    return std::min(std::int64_t(std::ceil(seconds * tokensPerSecond)) + extraTokens, maxTokens);
}

std::expected<QwenDecoding::Decoded, QwenDecoding::Error> QwenDecoding::run(
    std::span<const float> audio, std::optional<UptimeClock::Duration> updateEvery, const OnUpdate& onUpdate,
    std::stop_token stop) {
    if (!model.hasTokenizer()) return std::unexpected(EngineError::notLoaded);
    if (languages.isEmpty()) return std::unexpected(EngineError::noLanguage);

    const std::int64_t tokenBudget = budget(audio.size(), model.sampleRate(), maxTokens);
    double lastUpdate = clock.now();
    const auto chunks = model.chunks(audio, DecodingModel::ChunkRule{});

    std::vector<std::int64_t> kept;
    double certainty = 1;
    DecodeStats stats;
    std::optional<Language> chosen;

    for (const auto chunk : chunks) {
        if (std::int64_t(kept.size()) >= tokenBudget) break;
        if (stop.stop_requested()) return std::unexpected(Cancelled{});
        const double chunkStart = clock.now();
        auto sequence = model.sequence(chunk, stop);
        const QList<Language> candidates = chosen ? QList<Language>{*chosen} : languages;
        std::vector<std::vector<std::int32_t>> prompts;
        for (const Language& language : candidates)
            prompts.push_back(model.prompt(sequence->audioTokens(), context, language.modelName()));

        const std::size_t prefix = PromptChoice::sharedPrefixLength(prompts);
        auto prefill = sequence->forward(std::span(prompts.front()).first(prefix), true);
        Choice choice = choose(prompts, prefix, std::move(prefill),
                               [&](std::span<const std::int32_t> ids) { return sequence->forward(ids, false); });
        // A stop ends the prefill between layers; what it gave is of no use.
        if (stop.stop_requested()) return std::unexpected(Cancelled{});
        const Language language = candidates[qsizetype(choice.index)];
        if (!chosen) chosen = language;
        certainty *= choice.probability;
        const double decodeStart = clock.now();
        stats.prefillSeconds += decodeStart - chunkStart;

        const std::int64_t limit = tokenBudget - std::int64_t(kept.size());
        DraftedFeed drafted(*sequence, draftFor(kept.size(), choice.logits.size()), limit);
        const OneFeed feedOne = [&](std::int64_t token) { return drafted.feed(token); };
        // The watch reads ahead on the caches as the pass left them, and rewinds what it read.
        const OneFeed feedAside = [&](std::int64_t token) {
            drafted.settle();
            const std::int32_t id[] = {std::int32_t(token)};
            return sequence->forward(id, false);
        };
        std::optional<DigitWatch> watch;
        if (numbersAsDigits && sequence->trimmable())
            watch = DigitWatch::make(
                language, [this](const QString& text) { return model.encode(text); },
                [this](std::span<const std::int64_t> tokens) { return model.decode(tokens); }, feedAside,
                [&](std::int64_t tokens) { sequence->trim(tokens); });

        const OnTokens onTokens = [&](std::span<const std::int64_t> shown) {
            if (!updateEvery || !onUpdate) return;
            const double now = clock.now();
            if (now - lastUpdate < updateEvery->count()) return;
            lastUpdate = now;
            std::vector<std::int64_t> text = kept;
            text.insert(text.end(), shown.begin(), shown.end());
            onUpdate(model.decode(text));
        };
        auto pass = decodeText(std::move(choice.logits), limit, feedOne, watch ? &*watch : nullptr, onTokens, stop);
        if (!pass) return std::unexpected(pass.error());
        drafted.settle();
        stats.decodeSeconds += clock.now() - decodeStart;
        kept.insert(kept.end(), pass->tokens.begin(), pass->tokens.end());
        stats.ends += pass->ends;
    }

    stats.tokens = std::int64_t(kept.size());
    QString text = model.decode(kept).trimmed();
    return Decoded{std::move(text), chosen.value_or(languages.first()), certainty, std::move(stats), std::move(kept)};
}

std::optional<ml::DraftLookup> QwenDecoding::draftFor(std::size_t written, std::size_t vocabulary) const {
    // The chunk's part of the guess: what follows the transcript kept so far, up to any id the
    // model has no row for.
    ml::DraftSource source{{}, true};
    for (std::size_t i = written; i < draftTokens.size(); ++i) {
        const std::int64_t id = draftTokens[i];
        if (id < 0 || std::uint64_t(id) >= vocabulary) break;
        source.tokens.push_back(std::int32_t(id));
    }
    if (source.tokens.empty()) return std::nullopt;
    return ml::DraftLookup(std::move(source));
}

QwenDecoding::Choice QwenDecoding::choose(const std::vector<std::vector<std::int32_t>>& prompts, std::size_t prefix,
                                          std::vector<float> logits, const Feed& feed) {
    std::vector<std::size_t> live(prompts.size());
    for (std::size_t i = 0; i < live.size(); ++i) live[i] = i;
    double probability = 1;
    if (prompts.front().size() <= prefix) return Choice{0, std::move(logits), 1};

    for (std::size_t position = prefix; !live.empty() && position < prompts[live.front()].size(); ++position) {
        // A candidate whose prompt has ended here has no token to match and drops out.
        std::erase_if(live, [&](std::size_t i) { return prompts[i].size() <= position; });
        std::vector<std::int32_t> distinct;
        for (std::size_t i : live)
            if (std::find(distinct.begin(), distinct.end(), prompts[i][position]) == distinct.end())
                distinct.push_back(prompts[i][position]);
        std::int32_t token = distinct.front();
        if (distinct.size() > 1) {
            std::vector<float> gathered;
            for (std::int32_t id : distinct)
                gathered.push_back(id >= 0 && std::size_t(id) < logits.size()
                                       ? logits[std::size_t(id)]
                                       : -std::numeric_limits<float>::infinity());
            const std::vector<float> odds = LogitsMath::softmax(gathered);
            std::optional<std::size_t> favoured;
            if (live.front() == 0)
                favoured =
                    std::size_t(std::find(distinct.begin(), distinct.end(), prompts[0][position]) - distinct.begin());
            const std::size_t picked = PromptChoice::pick(odds, favoured);
            token = distinct[picked];
            probability *= odds[picked];
        }
        std::erase_if(live, [&](std::size_t i) { return prompts[i][position] != token; });
        const std::int32_t id[] = {token};
        logits = feed(id);
    }
    return Choice{live.empty() ? 0 : live.front(), std::move(logits), probability};
}

std::expected<QwenDecoding::Pass, QwenDecoding::Error> QwenDecoding::decodeText(std::vector<float> logits,
                                                                                std::int64_t limit, const OneFeed& feed,
                                                                                DigitWatch* digits,
                                                                                const OnTokens& onTokens,
                                                                                const std::stop_token& stop) {
    if (!model.hasTokenizer()) return std::unexpected(EngineError::notLoaded);
    Pass pass;
    TranscriptEnd end;
    std::optional<std::int64_t> keeping;
    std::vector<float> row = std::move(logits);
    auto next = std::int64_t(LogitsMath::argmax(row));
    if (digits) digits->watch(row);

    while (std::int64_t(pass.tokens.size()) < limit) {
        if (stop.stop_requested()) return std::unexpected(Cancelled{});
        std::int64_t token = next;

        if (digits && !DecodingModel::isEnd(token)) {
            if (digits->settled() > 0) {
                digits->setSettled(digits->settled() - 1);
            } else {
                const std::optional<std::int64_t> previous =
                    pass.tokens.empty() ? std::nullopt : std::optional(pass.tokens.back());
                if (auto replacement = digits->digits(token, previous)) {
                    for (std::size_t i = 0; i + 1 < replacement->size(); ++i) {
                        pass.tokens.push_back((*replacement)[i]);
                        (void)feed((*replacement)[i]);
                    }
                    token = replacement->back();
                }
                digits->setSettled(std::max<std::int64_t>(digits->settled() - 1, 0));
            }
        }

        if (DecodingModel::isEnd(token)) {
            const std::vector<float> probabilities = LogitsMath::softmax(row);
            float mass = 0;
            for (std::int64_t id : DecodingModel::endTokens)
                if (std::size_t(id) < probabilities.size()) mass += probabilities[std::size_t(id)];
            const auto written = std::int64_t(pass.tokens.size());
            const auto step = end.atEnd(probabilities, DecodingModel::endTokens, written);
            const bool ended = step.kind == TranscriptEnd::Step::Kind::end;
            pass.ends.append(EndEvent{written, mass, ended});
            if (ended) {
                keeping = step.value;
                break;
            }
            token = step.value;
        }

        pass.tokens.push_back(token);
        if (PromptChoice::isStuck(pass.tokens) || std::int64_t(pass.tokens.size()) >= limit) break;

        row = feed(token);
        next = std::int64_t(LogitsMath::argmax(row));
        if (digits) digits->watch(row);
        if (pass.tokens.size() % cacheClearEvery == 0) model.clearCache();
        onTokens(std::span(pass.tokens).first(std::size_t(end.shown(std::int64_t(pass.tokens.size())))));
        if (pass.tokens.size() % yieldEvery == 0) std::this_thread::yield();
    }

    model.clearCache();
    pass.tokens =
        end.kept(pass.tokens, keeping, [this](std::span<const std::int64_t> tokens) { return model.decode(tokens); });
    return pass;
}

}  // namespace quillora
