#include "kit/history/transcript_segment.h"

#include "foundation/json_writer.h"
#include "kit/common/lossy.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace quillora {

QString historyKindRawValue(HistoryKind kind) {
    return kind == HistoryKind::recording ? QStringLiteral("recording") : QStringLiteral("dictation");
}

std::optional<HistoryKind> historyKindFrom(const QString& raw) {
    if (raw == u"dictation") return HistoryKind::dictation;
    if (raw == u"recording") return HistoryKind::recording;
    return std::nullopt;
}

QString recordingSourceRawValue(RecordingSource source) {
    switch (source) {
    case RecordingSource::microphone: return QStringLiteral("microphone");
    case RecordingSource::file: return QStringLiteral("file");
    case RecordingSource::meeting: return QStringLiteral("meeting");
    }
    return {};
}

std::optional<RecordingSource> recordingSourceFrom(const QString& raw) {
    for (const auto source : {RecordingSource::microphone, RecordingSource::file, RecordingSource::meeting})
        if (recordingSourceRawValue(source) == raw) return source;
    return std::nullopt;
}

namespace {

// Missing and null both read as absent; any other type fails the element.
bool optionalText(const QJsonObject& object, QStringView key, std::optional<QString>& out) {
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isString()) return false;
    out = value.toString();
    return true;
}

}  // namespace

std::optional<TranscriptSegment> TranscriptSegment::fromJson(const QJsonObject& object) {
    const auto start = object.value(u"start");
    const auto end = object.value(u"end");
    const auto text = object.value(u"text");
    if (!start.isDouble() || !end.isDouble() || !text.isString()) return std::nullopt;
    TranscriptSegment segment{start.toDouble(), end.toDouble(), text.toString(), std::nullopt, std::nullopt};
    if (!optionalText(object, u"language", segment.language) || !optionalText(object, u"speaker", segment.speaker))
        return std::nullopt;
    return segment;
}

namespace TranscriptSegments {

std::vector<TranscriptSegment> decode(const std::optional<QByteArray>& column) {
    std::vector<TranscriptSegment> segments;
    if (!column) return segments;
    const auto document = QJsonDocument::fromJson(*column);
    if (!document.isArray()) return segments;
    return decodedLossyList<TranscriptSegment, std::vector<TranscriptSegment>>(
        document.array(), [](const QJsonValue& element) -> std::optional<TranscriptSegment> {
            if (!element.isObject()) return std::nullopt;
            return TranscriptSegment::fromJson(element.toObject());
        });
}

std::optional<QByteArray> encode(const std::vector<TranscriptSegment>& segments) {
    auto array = JsonValue::array();
    bool any = false;
    for (const auto& segment : segments) {
        if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) continue;
        auto object = JsonValue::object();
        object.insert(QStringLiteral("start"), segment.start);
        object.insert(QStringLiteral("end"), segment.end);
        object.insert(QStringLiteral("text"), segment.text);
        if (segment.language) object.insert(QStringLiteral("language"), *segment.language);
        if (segment.speaker) object.insert(QStringLiteral("speaker"), *segment.speaker);
        array.append(std::move(object));
        any = true;
    }
    if (!any) return std::nullopt;
    return writeJson(array, {.escapeSlashes = true});
}

}  // namespace TranscriptSegments

}  // namespace quillora
