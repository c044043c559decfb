#pragma once

#include <QList>
#include <QUrl>

namespace quillora::ImportableFiles {

// The file URLs, in order, whose extension alone names an audio or a video type; others, and
// addresses that are no files, are left out.
[[nodiscard]] QList<QUrl> of(const QList<QUrl>& urls);
[[nodiscard]] bool isImportable(const QUrl& url);

}  // namespace quillora::ImportableFiles
