#pragma once

#include "foundation/json_writer.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quillora {

// What the term learner kept about a term it added from the user's corrections.
struct TermLearned {
    QDateTime at;
    // What the recogniser had written instead of the term.
    QString heard;
    // The history entry the term was learned from.
    std::optional<QUuid> dictation;
    bool fixed = false;
    bool isNew = true;

    // Every key but "dictation" is required; anything missing or mistyped makes it unreadable.
    [[nodiscard]] static std::optional<TermLearned> decoded(const QJsonValue& json);
    // "at" is stored as seconds since 1 January 2001 UTC.
    [[nodiscard]] JsonValue encoded() const;

    friend bool operator==(const TermLearned&, const TermLearned&) = default;
};

// A vocabulary term: a word or name the recogniser and cleanup should get right.
struct Term {
    Term() = default;
    // A term from a text alone has no learned data.
    Term(QString text, std::optional<TermLearned> learned = std::nullopt)  // NOLINT: implicit on purpose
        : text(std::move(text)), learned(std::move(learned)) {}

    QString text;
    std::optional<TermLearned> learned;

    // A bare string, or {"text", "learned"}; an unreadable "learned" costs only the learned data.
    [[nodiscard]] static std::optional<Term> decoded(const QJsonValue& json);
    [[nodiscard]] JsonValue encoded() const;

    friend bool operator==(const Term&, const Term&) = default;
};

size_t qHash(const TermLearned& learned, size_t seed = 0);
size_t qHash(const Term& term, size_t seed = 0);

// Conversions between the vocabulary as the user types it and terms.
namespace TermList {

// The term texts of typed text: split at line breaks and commas, trimmed, empty pieces dropped.
// Duplicates and letter case are kept.
[[nodiscard]] QStringList terms(const QString& typed);
// Terms in the order of the typed text; a text that matches a current term (canonically
// equivalent, case counts) takes that term with its learned data, each current term once.
[[nodiscard]] QList<Term> terms(const QString& typed, const QList<Term>& keeping);
// The texts joined by line feeds.
[[nodiscard]] QString text(const QList<Term>& terms);

// The terms as a JSON array of their stored forms.
[[nodiscard]] JsonValue encoded(const QList<Term>& terms);
[[nodiscard]] bool anyLearned(const QList<Term>& terms);

}  // namespace TermList

}  // namespace quillora
