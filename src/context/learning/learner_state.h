#pragma once

#include "context/contexts/context.h"
#include "context/contexts/context_store.h"
#include "context/learning/term_candidates.h"
#include "foundation/json_writer.h"
#include "foundation/settings_catalogue.h"
#include "kit/cleanup/term.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillora {

class Defaults;
struct Feedback;

// A term the learner added; no context means the everywhere list.
struct AddedTerm {
    QString text;
    std::optional<QUuid> context;

    [[nodiscard]] static std::optional<AddedTerm> decoded(const QJsonValue& json);
    [[nodiscard]] JsonValue encoded() const;

    friend bool operator==(const AddedTerm&, const AddedTerm&) = default;
};

// What one run did to one term or edit. No display text: the learning page builds its sentences
// from the fields.
struct LearnerEvent {
    enum class Kind { learned, heldBack, skipped };

    Kind kind = Kind::learned;
    QString text;
    std::optional<QString> heard;
    std::optional<QUuid> dictation;
    std::optional<QUuid> context;
    std::optional<int> changed;
    std::optional<int> others;
    std::optional<TermSkipReason> reason;

    [[nodiscard]] static QString rawValue(Kind kind);
    [[nodiscard]] static std::optional<Kind> kindFrom(const QString& raw);

    [[nodiscard]] static std::optional<LearnerEvent> decoded(const QJsonValue& json);
    [[nodiscard]] JsonValue encoded() const;

    friend bool operator==(const LearnerEvent&, const LearnerEvent&) = default;
};

struct LearnerRun {
    // Seconds since 1 January 2001 00:00:00 UTC.
    double at = 0;
    QList<LearnerEvent> events;

    LearnerRun() = default;
    LearnerRun(const QDateTime& at, QList<LearnerEvent> events);

    [[nodiscard]] QDateTime time() const;

    [[nodiscard]] static std::optional<LearnerRun> decoded(const QJsonValue& json);
    [[nodiscard]] JsonValue encoded() const;

    friend bool operator==(const LearnerRun&, const LearnerRun&) = default;
};

size_t qHash(const LearnerEvent& event, size_t seed = 0);
size_t qHash(const LearnerRun& run, size_t seed = 0);

// What the term learner remembers between runs and launches, stored as one compact JSON document
// (data) under "Learner". Read leniently key by key and element by element.
struct LearnerState {
    static inline const QString& key = Settings::Learning::learner.key;
    static constexpr int keptRuns = 50;

    // Marks of the edits already read.
    QSet<QString> read;
    // Lower-cased terms not to add again until allowed.
    QSet<QString> declined;
    QList<AddedTerm> added;
    // Oldest first.
    QList<LearnerRun> runs;

    LearnerState() = default;
    // Missing or undecodable data gives the empty state.
    explicit LearnerState(const Defaults& defaults);

    [[nodiscard]] static LearnerState decoded(const QByteArray& data);
    // Sets are written sorted, so equal states give equal bytes.
    [[nodiscard]] std::optional<QByteArray> encoded() const;
    // Nothing is written when the state cannot be encoded.
    void save(Defaults& defaults) const;

    // Keeps a run with events, and only the last 50.
    void record(const LearnerRun& run);
    void allow(const QString& term);
    // Records a term placed in a context or moved to the everywhere list; `known` changes nothing.
    void add(const QString& term, const TermPlacement& placement);
    // Declines the added terms the user has since removed from their vocabulary (or whose context
    // is gone).
    void noticeRemoved(const ContextStore& store, const QList<Term>& everywhere);

    // The entry id, "@" and the edit's time in seconds since 2001 as the shortest decimal that reads
    // back the same, never with an exponent; a whole second ends in ".0".
    [[nodiscard]] static QString mark(const QUuid& entry, const Feedback& edit);
    [[nodiscard]] static QString secondsText(double seconds);

    friend bool operator==(const LearnerState&, const LearnerState&) = default;
};

}  // namespace quillora
