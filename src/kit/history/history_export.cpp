#include "kit/history/history_export.h"

#include "kit/common/unicode_text.h"

#include <QDir>
#include <QSaveFile>

#include <unicode/uchar.h>

#include <cmath>
#include <set>

namespace quillora::HistoryExport {

namespace {

// A file name may hold at most 255 bytes on the usual Linux file systems.
constexpr qsizetype nameByteLimit = 255;

bool isBlank(const QString& cluster) {
    const char32_t c = UnicodeText::firstScalar(cluster);
    return cluster.size() == 1 && (c == u'\t' || (UnicodeText::categoryMask(c) & U_GC_ZS_MASK) != 0);
}

QStringList cleanedTitle(const QString& title) {
    QStringList clusters;
    for (const auto& cluster : UnicodeText::graphemes(title)) {
        const bool replaced =
            cluster == u"/" || cluster == u":" || cluster == u"\\" || UnicodeText::isLineBreak(QStringView(cluster));
        clusters << (replaced ? QStringLiteral("-") : cluster);
        if (clusters.size() == 60) break;
    }
    while (!clusters.isEmpty() && isBlank(clusters.front())) clusters.removeFirst();
    while (!clusters.isEmpty() && isBlank(clusters.back())) clusters.removeLast();
    if (clusters.isEmpty()) clusters << QStringLiteral("Untitled");
    return clusters;
}

// The stamp, the title and a suffix, with the title shortened at a character boundary until the
// whole name and ".md" fit the file system.
QString fitted(const QString& stamp, QStringList title, const QString& suffix) {
    const auto name = [&] { return stamp + u' ' + title.join(QString()) + suffix; };
    while (title.size() > 1 && (name() + QStringLiteral(".md")).toUtf8().size() > nameByteLimit) title.removeLast();
    return name();
}

std::expected<void, QString> writeAtomically(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    // Unbuffered: a buffered write that fails for want of space only at commit is reported as done
    // and leaves an empty file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(data) != data.size() || !file.commit())
        return std::unexpected(file.errorString());
    return {};
}

}  // namespace

QString dateStamp(const QDateTime& date) { return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH.mm")); }

std::vector<QString> fileNames(const std::vector<TranscriptExport::Document>& documents) {
    std::vector<QString> names;
    std::set<QString> used;
    for (const auto& document : documents) {
        const QString stamp = dateStamp(document.timestamp);
        const QStringList title = cleanedTitle(document.title);
        QString name = fitted(stamp, title, QString());
        for (int n = 2; used.contains(name.toLower()); ++n) name = fitted(stamp, title, u' ' + QString::number(n));
        used.insert(name.toLower());
        names.push_back(name);
    }
    return names;
}

std::expected<int, QString> write(const std::vector<TranscriptExport::Document>& documents, const QString& folder,
                                  const QDateTime& exported, const TranscriptExport::Presentation& presentation) {
    const QDir dir(folder);
    auto entries = JsonValue::array();
    // A document whose duration JSON can't hold is left out of the archive alone; its Markdown is still
    // written.
    for (const auto& document : documents)
        if (std::isfinite(document.duration)) entries.append(document.json());
    auto archive = JsonValue::object();
    archive.insert(QStringLiteral("format"), formatVersion);
    archive.insert(QStringLiteral("exported"), TranscriptExport::isoDate(exported));
    archive.insert(QStringLiteral("entries"), std::move(entries));
    if (auto written = writeAtomically(dir.filePath(QStringLiteral("history.json")),
                                       writeJson(archive, TranscriptExport::encoder()));
        !written)
        return std::unexpected(written.error());

    const auto names = fileNames(documents);
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto data = TranscriptExport::render(documents[i], ExportFormat::markdown, presentation);
        if (auto written = writeAtomically(dir.filePath(names[i] + QStringLiteral(".md")), *data); !written)
            return std::unexpected(written.error());
    }
    return static_cast<int>(documents.size());
}

}  // namespace quillora::HistoryExport
