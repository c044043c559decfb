#pragma once

#include <QSqlDatabase>
#include <QString>

namespace quillora {

// The search text match of the history: containment that ignores case and diacritics.
namespace HistorySearch {

// Both sides compare in UnicodeText::folded's form.
[[nodiscard]] bool contains(QStringView text, QStringView search);
// Adds quillora_contains(text, search) to an open SQLite connection; NULL text never contains.
[[nodiscard]] bool install(QSqlDatabase& db);

}  // namespace HistorySearch

}  // namespace quillora
