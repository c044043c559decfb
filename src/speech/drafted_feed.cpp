#include "speech/drafted_feed.h"

namespace quillora {

DraftedFeed::DraftedFeed(DecodingSequence& sequence, std::optional<ml::DraftLookup> lookup, std::int64_t limit)
    : m_sequence(sequence), m_lookup(std::move(lookup)), m_limit(limit) {
    if (!m_sequence.trimmable()) m_lookup.reset();  // a wrong guess could not be taken back
}

std::vector<float> DraftedFeed::feed(std::int64_t token) {
    const auto id = std::int32_t(token);
    if (!m_ahead.empty() && m_ahead.front().first == id) {
        std::vector<float> row = std::move(m_ahead.front().second);
        m_ahead.pop_front();
        m_fed.push_back(id);
        if (++m_taken == m_proposed) m_lookup->verified(m_proposed, m_taken);
        return row;
    }
    if (!m_ahead.empty()) {
        m_lookup->verified(m_proposed, m_taken);
        settle();
    }
    m_fed.push_back(id);

    // The token fed now and every guessed one may be followed by one more written token.
    const std::int64_t room = m_limit - std::int64_t(m_fed.size()) - 1;
    std::vector<std::int32_t> guess;
    if (m_lookup && room > 0) guess = m_lookup->propose(m_fed, m_fed.size(), std::size_t(room));
    if (guess.empty()) {
        const std::int32_t one[] = {id};
        return m_sequence.forward(one, false);
    }
    std::vector<std::int32_t> ids{id};
    ids.insert(ids.end(), guess.begin(), guess.end());
    std::vector<std::vector<float>> rows = m_sequence.forwardRows(ids);
    for (std::size_t i = 0; i < guess.size(); ++i) m_ahead.emplace_back(guess[i], std::move(rows[i + 1]));
    m_proposed = guess.size();
    m_taken = 0;
    return std::move(rows.front());
}

void DraftedFeed::settle() {
    if (m_ahead.empty()) return;
    m_sequence.trim(std::int64_t(m_ahead.size()));
    m_ahead.clear();
}

}  // namespace quillora
