#pragma once

#include "foundation/json_writer.h"
#include "kit/history/history_entry.h"
#include "kit/history/transcript_segment.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>
#include <QUuid>

#include <expected>
#include <optional>
#include <vector>

namespace quillora {

enum class ExportFormat { text, markdown, srt, vtt, json };

namespace ExportFormats {
inline constexpr std::array<ExportFormat, 5> allCases{ExportFormat::text, ExportFormat::markdown, ExportFormat::srt,
                                                      ExportFormat::vtt, ExportFormat::json};
[[nodiscard]] QString rawValue(ExportFormat format);
[[nodiscard]] std::optional<ExportFormat> from(const QString& raw);
[[nodiscard]] QString fileExtension(ExportFormat format);
// The name the save menu and the save panel give the format, such as "SRT Subtitles".
[[nodiscard]] QString title(ExportFormat format);
// The formats offered for a kind: subtitles only for recordings.
[[nodiscard]] std::vector<ExportFormat> available(HistoryKind kind);
}  // namespace ExportFormats

// One history entry as a file: plain text, Markdown, SRT, WebVTT or JSON.
namespace TranscriptExport {

struct Document {
    QUuid id;
    HistoryKind kind = HistoryKind::dictation;
    QString title;
    QDateTime timestamp;
    double duration = 0;
    std::optional<QString> language;
    std::optional<QString> app;
    std::optional<QString> project;
    std::optional<QString> writing;
    std::optional<QString> chat;
    QString status;
    QString detail;
    std::optional<QString> source;
    std::optional<QString> importedName;
    QString transcript;
    std::optional<QString> originalTranscript;
    std::optional<QString> cleanedBy;
    std::vector<TranscriptSegment> segments;

    friend bool operator==(const Document&, const Document&) = default;

    [[nodiscard]] static Document of(const HistoryEntry& entry);
    // The JSON object of the document, keys in field order (the writer sorts them).
    [[nodiscard]] JsonValue json() const;
    [[nodiscard]] static std::optional<Document> fromJson(const QJsonObject& object);
};

// How dates and names are shown in Markdown; the user's by default.
struct Presentation {
    QLocale locale;
    QTimeZone timeZone = QTimeZone::systemTimeZone();
};

// The export JSON settings: sorted keys, pretty, slashes as they are.
[[nodiscard]] JsonWriteOptions encoder();
[[nodiscard]] QString isoDate(const QDateTime& time);

[[nodiscard]] std::vector<TranscriptSegment> parts(const Document& document);
[[nodiscard]] QString text(const Document& document);
[[nodiscard]] QString markdown(const Document& document, const Presentation& presentation = {});
[[nodiscard]] QString clock(double seconds);
[[nodiscard]] QString timestamp(double seconds, QChar decimal);
// SRT when numbered ("-->" in the text becomes "->"), else WebVTT ("&", "<" and ">" as entities).
[[nodiscard]] QString cues(const Document& document, QChar decimal, bool numbered,
                           const std::optional<QString>& header);

// The file's bytes; only JSON can fail, when the document holds a time JSON cannot express.
[[nodiscard]] std::expected<QByteArray, QString> render(const Document& document, ExportFormat format,
                                                        const Presentation& presentation = {});

}  // namespace TranscriptExport

}  // namespace quillora
