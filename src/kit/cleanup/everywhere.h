#pragma once

#include "foundation/settings_catalogue.h"
#include "kit/cleanup/cleanup_strategy.h"
#include "kit/cleanup/term.h"
#include "kit/dictation/language.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillora {

class Defaults;

// A snapshot of the app-wide settings, read whenever a dictation or a check needs them and never
// written back. The vocabulary is stored under "Vocabulary": a string while no term carries
// learned data, otherwise data holding a JSON array of terms.
struct Everywhere {
    QList<Language> languages;
    std::optional<Language> pinnedLanguage;
    std::optional<Language> lastLanguage;
    QList<Term> vocabulary;
    CleanupStrategy cleanup = CleanupStrategy::simple;
    QString instructions;

    // Reads every setting with its own default; writes nothing.
    [[nodiscard]] static Everywhere read(const Defaults& defaults);

    static inline const QString& vocabularyKey = Settings::Cleanup::vocabulary.key;

    // No recognition or cleanup prompt holds more terms; a stored list is read up to this many, so
    // a settings file with a million of them costs no more than one with these.
    static constexpr qsizetype vocabularyLimit = 10'000;

    // The stored app-wide terms, the first `vocabularyLimit` of them; unreadable stored values
    // cost only themselves.
    [[nodiscard]] static QList<Term> storedVocabulary(const Defaults& defaults);
    // The vocabulary as editable text: the stored string exactly, else the terms one per line.
    [[nodiscard]] static QString typedVocabulary(const Defaults& defaults);
    // A string when no term carries learned data, else JSON data; a list that cannot be written
    // leaves the old value.
    static void setVocabulary(const QList<Term>& terms, Defaults& defaults);
    // Keeps the learned data of terms whose text is unchanged; stores the typed text itself while
    // no term carries learned data, so the user's own separators survive.
    static void setVocabulary(const QString& typed, Defaults& defaults);

    friend bool operator==(const Everywhere&, const Everywhere&) = default;
};

}  // namespace quillora
