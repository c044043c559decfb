#include "kit/history/history_entry.h"

#include "foundation/json_writer.h"
#include "foundation/uuid_text.h"
#include "kit/common/lossy.h"
#include "kit/dictation/language.h"
#include "kit/history/history_context.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace quillora {

namespace {

// Empty texts and data stay present: a null QString or QByteArray would be stored as NULL.
QVariant present(const QString& text) { return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text); }
QVariant present(const QByteArray& bytes) { return bytes.isNull() ? QVariant(QByteArray("")) : QVariant(bytes); }

}  // namespace

HistoryEntry::HistoryEntry(const QUuid& id, const QDateTime& timestamp, double duration, const QString& transcript,
                           const QString& status, const QString& detail) {
    m_values[index(Column::kind)] = QStringLiteral("dictation");
    m_values[index(Column::id)] = uuidText(id);
    m_values[index(Column::timestamp)] = static_cast<double>(timestamp.toMSecsSinceEpoch()) / 1000.0;
    m_values[index(Column::duration)] = duration;
    m_values[index(Column::transcript)] = present(transcript);
    m_values[index(Column::status)] = present(status);
    m_values[index(Column::detail)] = present(detail);
    m_saved = m_values;
}

HistoryEntry::~HistoryEntry() = default;

QString HistoryEntry::columnName(Column column) {
    return QString::fromLatin1(QMetaEnum::fromType<Column>().valueToKey(index(column)));
}

void HistoryEntry::setValue(Column column, const QVariant& value) {
    auto& slot = m_values[index(column)];
    if (slot.isNull() == value.isNull() && slot == value) return;
    slot = value;
    if (m_context) m_context->entryChanged(*this);
    Q_EMIT changed(column);
}

std::optional<QString> HistoryEntry::text(Column column) const {
    const auto& v = value(column);
    if (v.isNull()) return std::nullopt;
    QString text = v.toString();
    if (text.isNull()) text = QStringLiteral("");
    return text;
}

void HistoryEntry::setText(Column column, const std::optional<QString>& value) {
    setValue(column, value ? present(*value) : QVariant());
}

std::optional<QByteArray> HistoryEntry::data(Column column) const {
    const auto& v = value(column);
    if (v.isNull()) return std::nullopt;
    QByteArray bytes = v.toByteArray();
    if (bytes.isNull()) bytes = QByteArray("");
    return bytes;
}

void HistoryEntry::setData(Column column, const std::optional<QByteArray>& value) {
    setValue(column, value ? present(*value) : QVariant());
}

std::optional<double> HistoryEntry::number(Column column) const {
    const auto& v = value(column);
    if (v.isNull()) return std::nullopt;
    return v.toDouble();
}

void HistoryEntry::setNumber(Column column, std::optional<double> value) {
    // SQLite keeps NaN as NULL, which a required column refuses, and the whole save would fail with it.
    if (value && std::isnan(*value))
        value = column == Column::timestamp || column == Column::duration ? std::optional(0.0) : std::nullopt;
    setValue(column, value ? QVariant(*value) : QVariant());
}

std::optional<bool> HistoryEntry::flag(Column column) const {
    const auto& v = value(column);
    if (v.isNull()) return std::nullopt;
    return v.toBool();
}

void HistoryEntry::setFlag(Column column, std::optional<bool> value) {
    setValue(column, value ? QVariant(*value) : QVariant());
}

QUuid HistoryEntry::id() const { return QUuid::fromString(value(Column::id).toString()); }

QDateTime HistoryEntry::timestamp() const {
    // The last day of 9999 stays out, so no time zone moves the moment into year 10000.
    static constexpr double latest = 253402128000.0;
    double seconds = value(Column::timestamp).toDouble();
    if (!std::isfinite(seconds)) seconds = 0;
    seconds = std::clamp(seconds, 0.0, latest);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

double HistoryEntry::duration() const {
    const double seconds = number(Column::duration).value_or(0);
    return std::isfinite(seconds) ? std::clamp(seconds, 0.0, longestDuration) : 0;
}

void HistoryEntry::setTimestamp(const QDateTime& timestamp) {
    setNumber(Column::timestamp, static_cast<double>(timestamp.toMSecsSinceEpoch()) / 1000.0);
}

std::optional<std::vector<QUuid>> HistoryEntry::contextIDs() const {
    const auto stored = text(Column::contextIDs);
    if (!stored) return std::nullopt;
    const auto decodedId = [](const QJsonValue& element) -> std::optional<QUuid> {
        const QUuid id = QUuid::fromString(element.toString());
        if (id.isNull()) return std::nullopt;
        return id;
    };
    return decodedLossyList<QUuid, std::vector<QUuid>>(QJsonDocument::fromJson(stored->toUtf8()).array(), decodedId);
}

void HistoryEntry::setContextIDs(const std::optional<std::vector<QUuid>>& ids) {
    if (!ids) return setText(Column::contextIDs, std::nullopt);
    auto array = JsonValue::array();
    for (const auto& id : *ids) array.append(uuidText(id));
    setText(Column::contextIDs, QString::fromUtf8(writeJson(array)));
}

std::optional<DictationNote> HistoryEntry::note() const { return DictationNote::fromStored(detail()); }

void HistoryEntry::setNote(const std::optional<DictationNote>& note) { setDetail(note ? note->stored() : QString()); }

QString HistoryEntry::detailText() const {
    const QString stored = detail();
    if (!stored.startsWith(u'{')) return stored;
    const auto read = DictationNote::fromStored(stored);
    return read ? read->text() : QString();
}

std::optional<std::vector<CleanupStep>> HistoryEntry::cleanupSteps() const {
    const auto stored = cleanup();
    if (!stored) return std::nullopt;
    return CleanupSteps::steps(*stored);
}

std::optional<QString> HistoryEntry::cleanedBy() const {
    if (!originalTranscript()) return std::nullopt;
    const auto stored = cleanup();
    if (!stored) return QStringLiteral("Simple");
    const auto steps = CleanupSteps::steps(*stored);
    if (!steps) return *stored;
    QStringList labels;
    for (const auto step : *steps) labels << cleanupStepLabel(step);
    return labels.join(QStringLiteral(", "));
}

std::optional<QString> HistoryEntry::cleanedByCode() const {
    if (!originalTranscript()) return std::nullopt;
    const auto stored = cleanup();
    if (!stored) return QStringLiteral("simple");
    if (const auto steps = CleanupSteps::steps(*stored); steps && !steps->empty()) return CleanupSteps::stored(*steps);
    return *stored;
}

std::optional<WritingSource> HistoryEntry::writingPick() const {
    const auto stored = writingSource();
    if (!stored) return std::nullopt;
    return writingSourceFrom(*stored);
}

void HistoryEntry::setWritingPick(std::optional<WritingSource> pick) {
    setWritingSource(pick ? std::optional(writingSourceRawValue(*pick)) : std::nullopt);
}

std::vector<Feedback> HistoryEntry::feedbackRecords() const { return FeedbackColumn::records(feedback()).read; }

void HistoryEntry::setFeedbackRecords(const std::vector<Feedback>& records) {
    setFeedback(FeedbackColumn::written(records, feedback()));
}

void HistoryEntry::record(const Feedback& record) { setFeedback(FeedbackColumn::recorded(record, feedback())); }

std::optional<Feedback> HistoryEntry::correction() const {
    const QString shown = transcript();
    for (const auto& record : feedbackRecords())
        if (record.signal == Feedback::Signal::edited && record.wanted == shown && record.did != record.wanted)
            return record;
    return std::nullopt;
}

HistoryKind HistoryEntry::recordKind() const {
    return kind() == u"recording" ? HistoryKind::recording : HistoryKind::dictation;
}

void HistoryEntry::setRecordKind(HistoryKind kind) { setKind(historyKindRawValue(kind)); }

std::optional<RecordingSource> HistoryEntry::recordingSource() const {
    const auto stored = source();
    if (!stored) return std::nullopt;
    return recordingSourceFrom(*stored);
}

void HistoryEntry::setRecordingSource(std::optional<RecordingSource> source) {
    setSource(source ? std::optional(recordingSourceRawValue(*source)) : std::nullopt);
}

std::vector<TranscriptSegment> HistoryEntry::segments() const { return TranscriptSegments::decode(segmentsJSON()); }

void HistoryEntry::setSegments(const std::vector<TranscriptSegment>& segments) {
    setSegmentsJSON(TranscriptSegments::encode(segments));
}

double HistoryEntry::transcribedSeconds() const {
    const auto list = segments();
    return list.empty() ? 0.0 : list.back().end;
}

std::optional<QString> HistoryEntry::language() const {
    const auto stored = languageCode();
    if (!stored) return std::nullopt;
    return Language::fromStored(*stored).code;
}

std::optional<QString> HistoryEntry::foundLanguage() const {
    const auto stored = foundLanguageCode();
    if (!stored) return std::nullopt;
    return Language::fromStored(*stored).code;
}

DictationStatus HistoryEntry::state() const {
    return DictationStatuses::parse(status()).value_or(DictationStatus::unknown);
}

void HistoryEntry::setState(DictationStatus status) { setStatus(DictationStatuses::rawValue(status)); }

void HistoryEntry::setTranscript(const QString& recognized, const QString& cleaned,
                                 const std::vector<CleanupStep>& steps, const std::optional<QString>& failure) {
    const bool same = cleaned.trimmed().normalized(QString::NormalizationForm_C) ==
                      recognized.trimmed().normalized(QString::NormalizationForm_C);
    setTranscript(same ? recognized : cleaned);
    setCleanupFailure(failure);
    setOriginalTranscript(same ? std::nullopt : std::optional(recognized));
    setCleanedTranscript(same ? std::nullopt : std::optional(cleaned));
    setCleanup(same ? std::nullopt : CleanupSteps::stored(steps));
}

bool HistoryEntry::showsOriginal() const {
    const auto original = originalTranscript();
    if (!original || original->isEmpty()) return false;
    return transcript() == *original;
}

void HistoryEntry::show(bool original) {
    const auto recognized = originalTranscript();
    if (!recognized || recognized->isEmpty()) return;
    if (const auto cleaned = cleanedTranscript(); !cleaned || cleaned->isEmpty()) setCleanedTranscript(transcript());
    if (original) return setTranscript(*recognized);
    const auto cleaned = cleanedTranscript();
    setTranscript(cleaned && !cleaned->isEmpty() ? *cleaned : transcript());
}

std::optional<QString> HistoryEntry::contextSummary(const QLocale& locale) const {
    QStringList parts;
    if (const auto name = writing(); name && !name->isEmpty()) {
        QString suffix;
        if (const auto pick = writingPick()) {
            if (*pick == WritingSource::chosen) suffix = QStringLiteral(", chosen");
            if (*pick == WritingSource::rule) suffix = QStringLiteral(", from the app");
            if (*pick == WritingSource::model) suffix = QStringLiteral(", detected");
        }
        parts << *name + suffix;
    }
    if (const auto name = project(); name && projectChosen())
        parts << *name + (*projectChosen() ? QStringLiteral(", chosen") : QStringLiteral(", detected from the window"));
    if (const auto name = chat(); name && !name->isEmpty()) parts << *name + QStringLiteral(", chat");
    if (const auto found = foundLanguage()) {
        const QString source = foundLanguageSource().value_or(QString());
        QString phrase;
        if (source == u"conversation") phrase = QStringLiteral("in the conversation");
        if (source == u"chatMemory") phrase = QStringLiteral("last used in this chat");
        if (source == u"nearbyText") phrase = QStringLiteral("near the cursor");
        if (!phrase.isEmpty()) parts << Language{*found}.name(locale) + u' ' + phrase;
    }
    if (readNearbyText().value_or(false)) parts << QStringLiteral("text near the cursor");
    if (parts.isEmpty()) return std::nullopt;
    return QStringLiteral("Context: ") + parts.join(QStringLiteral(" · "));
}

}  // namespace quillora
