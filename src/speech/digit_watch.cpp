#include "speech/digit_watch.h"

#include "kit/recognition/spoken_number.h"
#include "speech/decoding_model.h"
#include "speech/logits_math.h"

#include <algorithm>

namespace quillora {
namespace {

float at(std::span<const float> row, std::int64_t id) {
    return id >= 0 && std::size_t(id) < row.size() ? row[std::size_t(id)] : -std::numeric_limits<float>::infinity();
}

}  // namespace

std::optional<DigitWatch> DigitWatch::make(Language language, const Encode& encode, Decode decode, Feed feed,
                                           Rewind rewind) {
    std::array<std::int64_t, 10> ids{};
    for (int digit = 0; digit < 10; ++digit) {
        const auto tokens = encode(QString::number(digit));
        if (tokens.size() != 1) return std::nullopt;
        ids[std::size_t(digit)] = tokens.front();
    }
    const auto space = encode(QStringLiteral(" "));
    if (space.size() != 1) return std::nullopt;
    return DigitWatch(std::move(language), ids, space.front(), std::move(decode), std::move(feed), std::move(rewind));
}

DigitWatch::DigitWatch(Language language, std::array<std::int64_t, 10> ids, std::int64_t space, Decode decode,
                       Feed feed, Rewind rewind)
    : m_language(std::move(language)),
      m_ids(ids),
      m_space(space),
      m_decode(std::move(decode)),
      m_feed(std::move(feed)),
      m_rewind(std::move(rewind)) {}

void DigitWatch::watch(std::span<const float> row) {
    std::array<float, 12> lead{};
    for (std::size_t i = 0; i < m_ids.size(); ++i) lead[i] = at(row, m_ids[i]);
    lead[10] = at(row, m_space);
    lead[11] = row.empty() ? 0.0f : LogitsMath::maximum(row);
    m_lead = lead;
}

std::optional<std::vector<std::int64_t>> DigitWatch::digits(std::int64_t token, std::optional<std::int64_t> previous) {
    if (!m_lead) return std::nullopt;
    const auto& v = *m_lead;
    const std::size_t best = LogitsMath::argmax(std::span<const float>(v.data(), 10));
    const float d = v[best] - v[11];
    const float s = v[10] - v[11];
    const auto floor = float(SpokenNumber::minimumLogOdds);
    if (std::max(d, s) < floor) return std::nullopt;
    if (token == m_space || std::find(m_ids.begin(), m_ids.end(), token) != m_ids.end()) return std::nullopt;

    const std::int64_t pieceToken[] = {token};
    const QString piece = m_decode(pieceToken);
    QString before;
    if (previous) {
        const std::int64_t beforeToken[] = {*previous};
        before = m_decode(beforeToken);
    }
    if (!SpokenNumber::mayStart(piece, before)) return std::nullopt;

    std::vector<std::int64_t> candidate{m_ids[best]};
    float score = d;
    if (s >= std::max(d, floor)) {
        // A space may come before the digit: score that path one token further.
        const std::vector<float> row = m_feed(m_space);
        std::array<float, 10> afterSpace{};
        for (std::size_t i = 0; i < m_ids.size(); ++i) afterSpace[i] = at(row, m_ids[i]);
        const std::size_t digit = LogitsMath::argmax(afterSpace);
        const auto spaceScore = float(double(s) + double(afterSpace[digit]) - LogitsMath::logSumExp(row));
        if (d < spaceScore) {
            candidate = {m_space, m_ids[digit]};
            score = spaceScore;
        }
        m_rewind(1);
        if (score < floor) return std::nullopt;
    } else if (d < floor) {
        return std::nullopt;
    }

    const std::vector<std::int64_t> ahead = readAhead({token}, std::nullopt);
    const auto spelled = SpokenNumber::wordsAfterNumber(m_decode(ahead), m_language);
    if (spelled) {
        const std::vector<std::int64_t> digitsAhead = readAhead(candidate, 1);
        const QString rest = m_decode(std::span(digitsAhead).subspan(candidate.size()));
        if (SpokenNumber::continues(rest, *spelled)) return candidate;
    }
    // The words just read ahead are a number in words (or no number): don't check them again.
    m_settled = std::int64_t(ahead.size());
    return std::nullopt;
}

std::vector<std::int64_t> DigitWatch::readAhead(const std::vector<std::int64_t>& start,
                                                std::optional<qsizetype> wordLimit) {
    std::vector<float> row;
    for (std::int64_t token : start) row = m_feed(token);
    std::vector<std::int64_t> read = start;
    while (read.size() < std::size_t(SpokenNumber::readAheadTokens)) {
        const auto next = std::int64_t(LogitsMath::argmax(row));
        if (DecodingModel::isEnd(next)) break;
        if (wordLimit) {
            std::vector<std::int64_t> after(read.begin() + std::ptrdiff_t(start.size()), read.end());
            after.push_back(next);
            if (SpokenNumber::words(m_decode(after)).size() > *wordLimit) break;
        }
        read.push_back(next);
        row = m_feed(next);
    }
    m_rewind(std::int64_t(read.size()));
    return read;
}

}  // namespace quillora
