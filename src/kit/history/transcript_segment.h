#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace quillora {

// Dictations and recordings share one table; `kind` holds the raw value.
enum class HistoryKind { dictation, recording };

[[nodiscard]] QString historyKindRawValue(HistoryKind kind);
[[nodiscard]] std::optional<HistoryKind> historyKindFrom(const QString& raw);

// Where a recording came from; `source` holds the raw value.
enum class RecordingSource { microphone, file, meeting };

[[nodiscard]] QString recordingSourceRawValue(RecordingSource source);
[[nodiscard]] std::optional<RecordingSource> recordingSourceFrom(const QString& raw);

// One timed part of a recording's transcript.
struct TranscriptSegment {
    double start = 0;
    double end = 0;
    QString text;
    std::optional<QString> language;
    std::optional<QString> speaker;

    friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;

    [[nodiscard]] static std::optional<TranscriptSegment> fromJson(const QJsonObject& object);
};

namespace TranscriptSegments {

// The list a `segmentsJSON` column holds. An element that cannot be read is skipped, so one bad
// part never loses the others of a long recording; a column that is no JSON array reads as empty.
[[nodiscard]] std::vector<TranscriptSegment> decode(const std::optional<QByteArray>& column);

// The column for a list: nothing for an empty list. A segment whose times are not finite cannot be
// written as JSON and is left out, never the whole list.
[[nodiscard]] std::optional<QByteArray> encode(const std::vector<TranscriptSegment>& segments);

}  // namespace TranscriptSegments

}  // namespace quillora
