#include "app/shell/importable_files.h"

#include <QMimeDatabase>

namespace quillora::ImportableFiles {

namespace {

bool audioOrVideo(const QString& type) {
    return type.startsWith(QLatin1String("audio/")) || type.startsWith(QLatin1String("video/"));
}

}  // namespace

bool isImportable(const QUrl& url) {
    // Only an absolute path on this computer: file:relative.wav or file:http://… would reach FFmpeg
    // as an address.
    if (!url.isLocalFile() || !url.host().isEmpty()) return false;
    const QString path = url.toLocalFile();
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("//"))) return false;
    static const QMimeDatabase database;
    // By the name alone: the file need not be read, or even exist yet.
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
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
