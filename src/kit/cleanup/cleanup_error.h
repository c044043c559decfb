#pragma once

#include "foundation/json_writer.h"
#include "kit/dictation/language.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace quillora {

// Why the layout pass rejected the model's laid-out text. `word` is the word of the cleaned text,
// `replacement` the word the layout put in its place.
struct LayoutChange {
    enum class Kind {
        wordChanged,
        punctuationChanged,
        wordsLeftOut,
        wordsAdded,
        empty,
        noteWithoutList,
        noteBreakAwayFromList,
        emailBreakInsideParagraph,
    };

    Kind kind = Kind::empty;
    QString word;
    QString replacement;

    [[nodiscard]] static LayoutChange wordChanged(QString word, QString replacement) {
        return {Kind::wordChanged, std::move(word), std::move(replacement)};
    }
    [[nodiscard]] static LayoutChange punctuationChanged(QString word) {
        return {Kind::punctuationChanged, std::move(word), {}};
    }
    [[nodiscard]] static LayoutChange wordsLeftOut(QString word) { return {Kind::wordsLeftOut, std::move(word), {}}; }
    [[nodiscard]] static LayoutChange wordsAdded(QString word) { return {Kind::wordsAdded, std::move(word), {}}; }
    [[nodiscard]] static LayoutChange of(Kind kind) { return {kind, {}, {}}; }

    // From the stored name and words; none for an unknown name or a missing word.
    [[nodiscard]] static std::optional<LayoutChange> fromStored(const QString& name, const std::optional<QString>& word,
                                                                const std::optional<QString>& replacement);

    [[nodiscard]] QString name() const;
    [[nodiscard]] QString phrase() const;
    [[nodiscard]] QStringList words() const;

    friend bool operator==(const LayoutChange&, const LayoutChange&) = default;
};

// The one failure of the text steps after recognition. A failed step keeps its input text; this
// travels beside it and is stored with the history entry.
struct CleanupError {
    enum class Case {
        modelUnavailable,
        untestedLanguage,
        layoutUntestedLanguage,
        layoutChanged,
        other,
        unreadableReply,
        tookTooLong,
        removedEverything,
    };
    enum class ModelUnavailable { cleanupNotLoaded, notLoaded, notDownloaded, filesChanged };

    Case kind = Case::other;
    ModelUnavailable reason = ModelUnavailable::cleanupNotLoaded;  // modelUnavailable
    Language language;                                             // untestedLanguage, layoutUntestedLanguage
    LayoutChange change;                                           // layoutChanged
    QString text;                                                  // other

    [[nodiscard]] static CleanupError of(Case kind) {
        CleanupError e;
        e.kind = kind;
        return e;
    }
    [[nodiscard]] static CleanupError modelUnavailable(ModelUnavailable reason) {
        CleanupError e = of(Case::modelUnavailable);
        e.reason = reason;
        return e;
    }
    [[nodiscard]] static CleanupError untestedLanguage(Language language) {
        CleanupError e = of(Case::untestedLanguage);
        e.language = std::move(language);
        return e;
    }
    [[nodiscard]] static CleanupError layoutUntestedLanguage(Language language) {
        CleanupError e = of(Case::layoutUntestedLanguage);
        e.language = std::move(language);
        return e;
    }
    [[nodiscard]] static CleanupError layoutChanged(LayoutChange change) {
        CleanupError e = of(Case::layoutChanged);
        e.change = std::move(change);
        return e;
    }
    [[nodiscard]] static CleanupError other(QString text) {
        CleanupError e = of(Case::other);
        e.text = std::move(text);
        return e;
    }
    [[nodiscard]] static CleanupError unreadableReply() { return of(Case::unreadableReply); }
    [[nodiscard]] static CleanupError tookTooLong() { return of(Case::tookTooLong); }
    [[nodiscard]] static CleanupError removedEverything() { return of(Case::removedEverything); }

    // The sentence the user reads.
    [[nodiscard]] QString errorDescription() const;
    // The short text after "Cleanup kept the recognized text: " in the log.
    [[nodiscard]] QString logged() const;
    // The sentence earlier versions stored; only four cases had one.
    [[nodiscard]] std::optional<QString> legacySentence() const;

    // The stored object: "code" always, the payload keys only where the case has them.
    [[nodiscard]] JsonValue json() const;
    [[nodiscard]] static std::optional<CleanupError> decoded(const QJsonObject& object);
    // A stored text: the JSON object, or a sentence an earlier version stored; none when unknown.
    [[nodiscard]] static std::optional<CleanupError> fromStored(const QString& stored);
    // The sentences an old stored text is matched against, in order of preference.
    [[nodiscard]] static QList<CleanupError> sentenceCandidates(const QString& stored);

    friend bool operator==(const CleanupError&, const CleanupError&) = default;
};

[[nodiscard]] QString rawValue(CleanupError::ModelUnavailable reason);
[[nodiscard]] std::optional<CleanupError::ModelUnavailable> modelUnavailableFromRaw(const QString& raw);
[[nodiscard]] const QList<CleanupError::ModelUnavailable>& allModelUnavailableReasons();

size_t qHash(const LayoutChange& change, size_t seed = 0);
size_t qHash(const CleanupError& error, size_t seed = 0);

}  // namespace quillora
