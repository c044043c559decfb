#pragma once

#include "foundation/settings_catalogue.h"
#include "kit/dictation/language.h"
#include "kit/dictation/language_choice.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

class Defaults;

// The user's speech-language settings in the user-defaults store, and the languages a dictation
// may be recognised in. Holds no state: every operation works on the store it is given. Stored
// values are read leniently; a stored string that names no supported language is kept where it is.
namespace SpeechLanguages {

inline const QString& key = Settings::Languages::languages.key;
inline const QString& pinnedKey = Settings::Languages::pinned.key;
inline const QString& lastUsedKey = Settings::Languages::lastUsed.key;
inline const QString& schemaKey = Settings::Languages::schema.key;
inline const QString& beforeCodesKey = Settings::Languages::beforeCodes.key;
inline constexpr int schema = 2;

// Recodes names and locale identifiers stored by older versions to codes, once (start-up, main
// thread, before anything reads the settings), keeping a backup of the old values.
void migrate(Defaults& defaults);
// Fills an unset list: the supported preferred languages (Armenian aside) on a fresh install,
// English otherwise or when none is left.
void settle(Defaults& defaults, bool existingInstall, const QStringList& preferred);

// Your languages, supported and without repeats; never empty.
[[nodiscard]] QList<Language> chosen(const Defaults& defaults);
// The language pinned from the menu bar, when it is one of two or more chosen languages.
[[nodiscard]] std::optional<Language> pinned(const Defaults& defaults);
[[nodiscard]] std::optional<Language> lastUsed(const Defaults& defaults);
void setLastUsed(const Language& language, Defaults& defaults);
// The stored entries of your languages that name no supported language, as stored, in order.
[[nodiscard]] QStringList unknown(const Defaults& defaults);

// The language for one stored string, logging a string that names no supported language.
[[nodiscard]] Language recoded(const QString& stored);
void keptUnknown(const QString& stored);

// The languages offered to the recogniser for one dictation, most likely first. Armenian, which
// the main model does not know, takes part only as the only language or the fixed choice.
[[nodiscard]] QList<Language> candidates(const QList<Language>& yours, const LanguageChoice& choice,
                                         const std::optional<Language>& lastUsed);
// The language that needs its own adapter model, when it is the only one in `languages`.
[[nodiscard]] std::optional<Language> ownModelLanguage(const QList<Language>& languages);

}  // namespace SpeechLanguages

}  // namespace quillora
