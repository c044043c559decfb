#pragma once

#include <QLocale>
#include <QString>

namespace quillora {

// The language rules the history relies on: the 31 supported codes with their English names, and the
// lenient reading of a stored language (a code, an English name or a locale identifier).
namespace HistoryLanguages {

// The code of a stored language string; the string unchanged when it names no supported language.
[[nodiscard]] QString storedCode(const QString& stored);
[[nodiscard]] bool isSupported(const QString& code);
// The name of a language in a locale; the English name when the locale has none; an unknown code as is.
[[nodiscard]] QString name(const QString& code, const QLocale& locale);
// Logs a stored language this build doesn't know.
void keptUnknown(const QString& stored);

}  // namespace HistoryLanguages

}  // namespace quillora
