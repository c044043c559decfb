#pragma once

#include "context/learning/learn_error.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <functional>

namespace quillora {

// Whether a candidate term is worth learning: its dictation and a sample of others are recognised
// again, each without hints and with the term as the one hint. No state.
namespace TermReplay {

struct Verdict {
    // The term is in the corrected dictation's hinted recognition and not in its plain one.
    bool fixed = false;
    // Other dictations recognised differently with the hint.
    int changed = 0;
    // Other dictations tried.
    int others = 0;

    // At least two others changed, and they are more than a third of those tried.
    [[nodiscard]] bool damages() const { return changed >= 2 && others < 3 * changed; }

    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// Recognises an entry's stored audio with the given hint terms.
using Replay = std::function<QCoro::Task<std::expected<QString, LearnError>>(QUuid entry, QStringList hints)>;

// Costs 2 + 2 × others recognitions, one at a time, unless one fails: the first failure ends it.
[[nodiscard]] QCoro::Task<std::expected<Verdict, LearnError>> judge(QString term, QUuid dictation, QList<QUuid> others,
                                                                    Replay replay);

// The term's keys are in the hinted recognition and not in the plain one.
[[nodiscard]] bool fixes(const QString& term, const QString& without, const QString& with);
// The first keys occur, in order and together, in the second; an empty list never does.
[[nodiscard]] bool contains(const QStringList& keys, const QStringList& in);

}  // namespace TermReplay

}  // namespace quillora
