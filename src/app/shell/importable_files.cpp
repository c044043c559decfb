#include "app/shell/importable_files.h"

#include <QMimeDatabase>

namespace quillora::ImportableFiles {

namespace {

bool audioOrVideo(const QString& type) {
    return type.startsWith(QLatin1String("audio/")) || type.startsWith(QLatin1String("video/"));
}

}  // namespace

bool isImportable(const QUrl& url) {
    if (!url.isLocalFile()) return false;
    static const QMimeDatabase database;
    // By the name alone: the file need not be read, or even exist yet.
    const QMimeType type = database.mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return false;
    if (audioOrVideo(type.name())) return true;
    for (const auto& ancestor : type.allAncestors())
        if (audioOrVideo(ancestor)) return true;
    return false;
}

QList<QUrl> of(const QList<QUrl>& urls) {
    QList<QUrl> kept;
    for (const auto& url : urls)
        if (isImportable(url)) kept.push_back(url);
    return kept;
}

}  // namespace quillora::ImportableFiles
