#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quillora {

// Why a change of a pasted edit gave no candidate. The raw values are stored in the learner's run
// records, so they never change.
enum class TermSkipReason { onlyPunctuation, rewrite, addedOrRemoved, tooLong, tooShort, mixedScripts, ordinaryWords };

[[nodiscard]] QString rawValue(TermSkipReason reason);
[[nodiscard]] std::optional<TermSkipReason> termSkipReasonFrom(const QString& raw);

// A corrected phrase and what the recogniser had written in its place.
struct TermCandidate {
    QString text;
    QString heard;

    friend bool operator==(const TermCandidate&, const TermCandidate&) = default;
};

// A change that gave no candidate; `text` is empty for the reasons about the whole edit.
struct TermSkipped {
    QString text;
    TermSkipReason reason = TermSkipReason::onlyPunctuation;

    friend bool operator==(const TermSkipped&, const TermSkipped&) = default;
};

size_t qHash(const TermCandidate& candidate, size_t seed = 0);
size_t qHash(const TermSkipped& skipped, size_t seed = 0);

struct TermReading {
    QList<TermCandidate> candidates;
    QList<TermSkipped> skipped;

    friend bool operator==(const TermReading&, const TermReading&) = default;
};

// Reads the short, word-level corrections of an edit of pasted text as candidate terms. Pure:
// only the arguments and the word test are read.
namespace TermCandidates {

// Takes one lower-cased word; true for an ordinary dictionary word.
using IsWord = std::function<bool(const QString&)>;

struct Word {
    QString text;
    // `text` lower-cased, locale-independent.
    QString key;
};

// Half-open word ranges: pasted words [first, second) were replaced by corrected words.
struct Change {
    std::pair<int, int> pasted;
    std::pair<int, int> corrected;

    friend bool operator==(const Change&, const Change&) = default;
};

[[nodiscard]] TermReading read(const QString& pasted, const QString& corrected, const IsWord& isWord);
[[nodiscard]] QList<TermCandidate> candidates(const QString& pasted, const QString& corrected, const IsWord& isWord);
// The keys of a text's words, in order.
[[nodiscard]] QStringList keys(const QString& text);
// Keys are the same text under canonical equivalence.
[[nodiscard]] bool sameKey(const QString& a, const QString& b);

// The steps of `read`.
[[nodiscard]] std::vector<Word> words(const QString& text);
[[nodiscard]] std::vector<Change> changes(const QStringList& pasted, const QStringList& corrected);
[[nodiscard]] bool mixesScripts(const QString& word);

}  // namespace TermCandidates

}  // namespace quillora
