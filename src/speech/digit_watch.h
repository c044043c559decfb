#pragma once

#include "kit/dictation/language.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quillora {

// Watches one decoding pass for the first word of a spoken number and, where the model itself
// found digits plausible and the digits lead on to the same next word, offers the digits instead.
// Every read-ahead runs on the pass's caches and is rewound before a check returns.
class DigitWatch {
public:
    using Encode = std::function<std::vector<std::int64_t>(const QString&)>;
    using Decode = std::function<QString(std::span<const std::int64_t>)>;
    // One token through the model on the pass's caches; the logits after it.
    using Feed = std::function<std::vector<float>(std::int64_t)>;
    // Trims this many tokens from the end of every cache of the pass.
    using Rewind = std::function<void(std::int64_t)>;

    // None when a digit or the space is not exactly one token.
    [[nodiscard]] static std::optional<DigitWatch> make(Language language, const Encode& encode, Decode decode,
                                                        Feed feed, Rewind rewind);

    // Notes the step's scores for the digits and the space against the row's maximum.
    void watch(std::span<const float> row);
    // The tokens to write instead of `token`, or none.
    [[nodiscard]] std::optional<std::vector<std::int64_t>> digits(std::int64_t token,
                                                                  std::optional<std::int64_t> previous);
    // `start` followed by the tokens read greedily after it, at most twelve in all; stops at an
    // end token or before the words after `start` exceed `wordLimit`. Leaves the caches as they were.
    [[nodiscard]] std::vector<std::int64_t> readAhead(const std::vector<std::int64_t>& start,
                                                      std::optional<qsizetype> wordLimit);

    // Coming tokens the loop lets pass without a check.
    [[nodiscard]] std::int64_t settled() const { return m_settled; }
    void setSettled(std::int64_t settled) { m_settled = settled; }

private:
    DigitWatch(Language language, std::array<std::int64_t, 10> ids, std::int64_t space, Decode decode, Feed feed,
               Rewind rewind);

    Language m_language;
    std::array<std::int64_t, 10> m_ids;
    std::int64_t m_space;
    Decode m_decode;
    Feed m_feed;
    Rewind m_rewind;
    // The ten digits' logits, the space's, then the row maximum.
    std::optional<std::array<float, 12>> m_lead;
    std::int64_t m_settled = 0;
};

}  // namespace quillora
