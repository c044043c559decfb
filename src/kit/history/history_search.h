#pragma once

#include <QSqlDatabase>
#include <QString>

namespace quillora {

// The search text match of the history: containment that ignores case and diacritics.
namespace HistorySearch {

// The form both sides are compared in: decomposed, combining marks removed, case folded.
[[nodiscard]] QString folded(QStringView text);
[[nodiscard]] bool contains(QStringView text, QStringView search);
// Adds quillora_contains(text, search) to an open SQLite connection; NULL text never contains.
[[nodiscard]] bool install(QSqlDatabase& db);

}  // namespace HistorySearch

}  // namespace quillora
