/*
 * Tests a term by comparing recognitions made without hints and with the term as the hint, always
 * on word keys. `judge` awaits the runs one after another and fills the verdict; `contains` does
 * the matching behind `fixes`.
 */
#include "context/learning/term_replay.h"

#include "context/learning/term_candidates.h"

namespace quillora::TermReplay {

namespace {

// Differences in letter case or outer punctuation are no change here, since keys leave them out.
bool sameKeys(const QStringList& a, const QStringList& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!TermCandidates::sameKey(a[i], b[i])) return false;
    return true;
}

bool fixesKeys(const QStringList& term, const QString& without, const QString& with) {
    return contains(term, TermCandidates::keys(with)) && !contains(term, TermCandidates::keys(without));
}

}  // namespace

// Slides the term over the text: "new york" matches "in new york city" at s = 1. Partial words
// never match.
bool contains(const QStringList& keys, const QStringList& in) {
    const qsizetype k = keys.size();
    const qsizetype h = in.size();
    if (k < 1 || k > h) return false;
    for (qsizetype s = 0; s + k <= h; ++s) {
        bool equal = true;
        for (qsizetype i = 0; i < k && equal; ++i) equal = TermCandidates::sameKey(keys[i], in[s + i]);
        if (equal) return true;
    }
    return false;
}

bool fixes(const QString& term, const QString& without, const QString& with) {
    return fixesKeys(TermCandidates::keys(term), without, with);
}

// The parameters are taken by value so that they live in the coroutine's frame across each
// suspension.
QCoro::Task<std::expected<Verdict, LearnError>> judge(QString term, QUuid dictation, QList<QUuid> others,
                                                      Replay replay) {
    const QStringList none;
    const QStringList hinted{term};
    const auto plain = co_await replay(dictation, none);
    if (!plain) co_return std::unexpected(plain.error());
    const auto withTerm = co_await replay(dictation, hinted);
    if (!withTerm) co_return std::unexpected(withTerm.error());

    Verdict verdict;
    verdict.fixed = fixesKeys(TermCandidates::keys(term), *plain, *withTerm);
    // `damages` weighs `changed` against this count: 2 of 5 is damage, 2 of 6 is not.
    verdict.others = int(others.size());
    for (const QUuid& other : others) {
        const auto before = co_await replay(other, none);
        if (!before) co_return std::unexpected(before.error());
        const auto after = co_await replay(other, hinted);
        if (!after) co_return std::unexpected(after.error());
        if (!sameKeys(TermCandidates::keys(*before), TermCandidates::keys(*after))) ++verdict.changed;
    }
    co_return verdict;
}

}  // namespace quillora::TermReplay
