#pragma once

#include "context/contexts/context.h"
#include "kit/cleanup/term.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quillora {

class Defaults;

// Why the stored contexts are read-only.
class ContextStoreError {
public:
    enum class Kind { unreadableContexts, unreadableList, newerFormat };

    [[nodiscard]] static ContextStoreError unreadableContexts(int count) { return {Kind::unreadableContexts, count}; }
    [[nodiscard]] static ContextStoreError unreadableList() { return {Kind::unreadableList, 0}; }
    [[nodiscard]] static ContextStoreError newerFormat() { return {Kind::newerFormat, 0}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // How many contexts failed to read; 0 for the other kinds.
    [[nodiscard]] int count() const { return m_count; }
    // The sentence the contexts pages show.
    [[nodiscard]] QString errorDescription() const;
    // A short form for the log.
    [[nodiscard]] QString logText() const;

    friend bool operator==(const ContextStoreError&, const ContextStoreError&) = default;

private:
    ContextStoreError(Kind kind, int count) : m_kind(kind), m_count(count) {}

    Kind m_kind;
    int m_count;
};

// All contexts and the term learner's sightings as stored. A value: every reader loads its own
// copy. Anything it could not read makes it refuse to write the list back, so nothing stored is lost.
struct ContextStore {
    QList<Context> contexts;
    // Sighting key → when it was last seen.
    QMap<QString, QDateTime> sightings;
    // Stored contexts that failed to read; at least 1 for an unreadable list or a newer schema.
    int unreadable = 0;
    std::optional<ContextStoreError> readError;

    static const QString& key;
    static const QString& schemaKey;
    static constexpr int schema = 2;
    static const QString& beforeCodesKey;
    static const QString& sightingsKey;
    // The sightings as stored; none when any of them is not a date.
    [[nodiscard]] static QMap<QString, QDateTime> storedSightings(const Defaults& defaults);
    static const QString& libraryVersionKey;

    ContextStore() = default;
    // Loads from the defaults; never fails.
    explicit ContextStore(const Defaults& defaults);
    ContextStore(QList<Context> contexts, QMap<QString, QDateTime> sightings)
        : contexts(std::move(contexts)), sightings(std::move(sightings)) {}

    // The first context with this id.
    [[nodiscard]] std::optional<Context> operator[](const QUuid& id) const;
    [[nodiscard]] Context* find(const QUuid& id);
    [[nodiscard]] QList<Context> group(Context::Group group) const;
    // The stored generic writing style, else the built-in one.
    [[nodiscard]] Context generic() const;

    // Writes the sightings always, the contexts only while everything stored was read; false when
    // the contexts were not written, also when the defaults file could not be written.
    bool save(Defaults& defaults) const;
    // Places a learned term in the most specific of the dictation's contexts `in`, or in the
    // everywhere list once another context has it; saves nothing.
    TermPlacement learn(const Term& term, const QList<QUuid>& in, QList<Term>& everywhere);
    // Empties the sightings in memory only.
    void forgetSightings() { sightings.clear(); }

    // The launch migration: legacy projects, the language-code backup and check, built-in revisions.
    static void settle(Defaults& defaults);
    // Loads, applies `change`, saves; returns whether the contexts were written.
    static bool update(Defaults& defaults, const std::function<void(ContextStore&)>& change);
    // Drops learned and fixed languages outside `keeping`; writes nothing when none is.
    static void forgetLanguages(const QList<Language>& keeping, Defaults& defaults);

    friend bool operator==(const ContextStore&, const ContextStore&) = default;
};

inline const QString& ContextStore::key = Settings::Contexts::contexts.key;
inline const QString& ContextStore::schemaKey = Settings::Contexts::schema.key;
inline const QString& ContextStore::beforeCodesKey = Settings::Contexts::beforeCodes.key;
inline const QString& ContextStore::sightingsKey = Settings::Contexts::sightings.key;
inline const QString& ContextStore::libraryVersionKey = Settings::Contexts::writingLibraryVersion.key;

}  // namespace quillora
