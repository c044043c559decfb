#pragma once

#include "kit/history/transcript_export.h"

#include <QDateTime>
#include <QString>

#include <expected>
#include <vector>

namespace quillora {

// The export of the whole history into a folder: "history.json" with every document, and one Markdown
// file per document named by its date and title.
namespace HistoryExport {

inline constexpr int formatVersion = 1;

// Writes into an existing folder and returns the number of documents; fails with the first error.
[[nodiscard]] std::expected<int, QString> write(const std::vector<TranscriptExport::Document>& documents,
                                                const QString& folder, const QDateTime& exported,
                                                const TranscriptExport::Presentation& presentation = {});
// Local date and time as "yyyy-MM-dd HH.mm".
[[nodiscard]] QString dateStamp(const QDateTime& date);
// The file names (without ".md") the documents get, in order.
[[nodiscard]] std::vector<QString> fileNames(const std::vector<TranscriptExport::Document>& documents);

}  // namespace HistoryExport

}  // namespace quillora
