#pragma once

#include "kit/dictation/dictation_note.h"
#include "kit/dictation/dictation_status.h"
#include "kit/history/cleanup_step.h"
#include "kit/history/feedback.h"
#include "kit/history/transcript_segment.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QUuid>
#include <QVariant>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace quillora {

class HistoryContext;

// One dictation or recording as the history keeps it. Values live in the row's backing columns; every
// write that changes a column emits `changed` with that column, so views follow. Changes reach the disk
// only when the owning context saves.
class HistoryEntry : public QObject, public std::enable_shared_from_this<HistoryEntry> {
    Q_OBJECT

public:
    // The persisted properties in declaration order.
    enum class Column {
        id,
        timestamp,
        duration,
        transcript,
        originalTranscript,
        cleanedTranscript,
        cleanup,
        cleanupFailure,
        layoutFailure,
        status,
        detail,
        processingSeconds,
        app,
        project,
        projectChosen,
        writing,
        writingSource,
        chat,
        contextIDs,
        situation,
        foundLanguageCode,
        foundLanguageSource,
        settingsSummary,
        feedback,
        readNearbyText,
        languageCode,
        kind,
        title,
        source,
        importedName,
        segmentsJSON,
    };
    Q_ENUM(Column)
    static constexpr int columnCount = 31;

    HistoryEntry(const QUuid& id, const QDateTime& timestamp, double duration, const QString& transcript,
                 const QString& status, const QString& detail);
    ~HistoryEntry() override;

    // The stored form of a column: a null QVariant for an absent value. Text columns hold QString,
    // data columns QByteArray, numbers double, flags bool; `id` is the upper-case UUID text,
    // `timestamp` seconds since 1970 and `contextIDs` a JSON array of ids.
    [[nodiscard]] const QVariant& value(Column column) const { return m_values[index(column)]; }
    void setValue(Column column, const QVariant& value);

    [[nodiscard]] std::optional<QString> text(Column column) const;
    void setText(Column column, const std::optional<QString>& value);
    [[nodiscard]] std::optional<QByteArray> data(Column column) const;
    void setData(Column column, const std::optional<QByteArray>& value);
    [[nodiscard]] std::optional<double> number(Column column) const;
    void setNumber(Column column, std::optional<double> value);
    [[nodiscard]] std::optional<bool> flag(Column column) const;
    void setFlag(Column column, std::optional<bool> value);

    [[nodiscard]] QUuid id() const;
    // Read within 1970 to 9999, so every view and format shows the same moment of a stored value
    // that lies outside them.
    [[nodiscard]] QDateTime timestamp() const;
    void setTimestamp(const QDateTime& timestamp);
    // Read as 0 to `longestDuration` seconds; a value that is not a number reads as 0.
    [[nodiscard]] double duration() const;
    static constexpr double longestDuration = 1e9;
    void setDuration(double seconds) { setNumber(Column::duration, seconds); }
    [[nodiscard]] QString transcript() const { return text(Column::transcript).value_or(QString()); }
    void setTranscript(const QString& transcript) { setText(Column::transcript, transcript); }
    [[nodiscard]] QString status() const { return text(Column::status).value_or(QString()); }
    void setStatus(const QString& status) { setText(Column::status, status); }
    [[nodiscard]] QString detail() const { return text(Column::detail).value_or(QString()); }
    void setDetail(const QString& detail) { setText(Column::detail, detail); }
    [[nodiscard]] QString kind() const { return text(Column::kind).value_or(QString()); }
    void setKind(const QString& kind) { setText(Column::kind, kind); }
    [[nodiscard]] std::optional<std::vector<QUuid>> contextIDs() const;
    void setContextIDs(const std::optional<std::vector<QUuid>>& ids);

#define QUILLORA_TEXT_COLUMN(name, Name)                                             \
    [[nodiscard]] std::optional<QString> name() const { return text(Column::name); } \
    void set##Name(const std::optional<QString>& value) { setText(Column::name, value); }
#define QUILLORA_DATA_COLUMN(name, Name)                                                \
    [[nodiscard]] std::optional<QByteArray> name() const { return data(Column::name); } \
    void set##Name(const std::optional<QByteArray>& value) { setData(Column::name, value); }
    QUILLORA_TEXT_COLUMN(originalTranscript, OriginalTranscript)
    QUILLORA_TEXT_COLUMN(cleanedTranscript, CleanedTranscript)
    QUILLORA_TEXT_COLUMN(cleanup, Cleanup)
    QUILLORA_TEXT_COLUMN(cleanupFailure, CleanupFailure)
    QUILLORA_TEXT_COLUMN(layoutFailure, LayoutFailure)
    QUILLORA_TEXT_COLUMN(app, App)
    QUILLORA_TEXT_COLUMN(project, Project)
    QUILLORA_TEXT_COLUMN(writing, Writing)
    QUILLORA_TEXT_COLUMN(writingSource, WritingSource)
    QUILLORA_TEXT_COLUMN(chat, Chat)
    QUILLORA_TEXT_COLUMN(foundLanguageCode, FoundLanguageCode)
    QUILLORA_TEXT_COLUMN(foundLanguageSource, FoundLanguageSource)
    QUILLORA_TEXT_COLUMN(settingsSummary, SettingsSummary)
    QUILLORA_TEXT_COLUMN(languageCode, LanguageCode)
    QUILLORA_TEXT_COLUMN(title, Title)
    QUILLORA_TEXT_COLUMN(source, Source)
    QUILLORA_TEXT_COLUMN(importedName, ImportedName)
    QUILLORA_DATA_COLUMN(situation, Situation)
    QUILLORA_DATA_COLUMN(feedback, Feedback)
    QUILLORA_DATA_COLUMN(segmentsJSON, SegmentsJSON)
#undef QUILLORA_TEXT_COLUMN
#undef QUILLORA_DATA_COLUMN
    [[nodiscard]] std::optional<double> processingSeconds() const { return number(Column::processingSeconds); }
    void setProcessingSeconds(std::optional<double> s) { setNumber(Column::processingSeconds, s); }
    [[nodiscard]] std::optional<bool> projectChosen() const { return flag(Column::projectChosen); }
    void setProjectChosen(std::optional<bool> v) { setFlag(Column::projectChosen, v); }
    [[nodiscard]] std::optional<bool> readNearbyText() const { return flag(Column::readNearbyText); }
    void setReadNearbyText(std::optional<bool> v) { setFlag(Column::readNearbyText, v); }

    // Typed views over the columns.
    [[nodiscard]] std::optional<DictationNote> note() const;
    void setNote(const std::optional<DictationNote>& note);
    [[nodiscard]] QString detailText() const;
    [[nodiscard]] std::optional<std::vector<CleanupStep>> cleanupSteps() const;
    [[nodiscard]] std::optional<QString> cleanedBy() const;
    [[nodiscard]] std::optional<QString> cleanedByCode() const;
    [[nodiscard]] std::optional<WritingSource> writingPick() const;
    void setWritingPick(std::optional<WritingSource> pick);

    [[nodiscard]] std::vector<Feedback> feedbackRecords() const;
    void setFeedbackRecords(const std::vector<Feedback>& records);
    // Keeps one record per signal: replaces any record of the same signal, newest last.
    void record(const Feedback& record);
    // The kept edit that produced the current transcript.
    [[nodiscard]] std::optional<Feedback> correction() const;

    [[nodiscard]] HistoryKind recordKind() const;
    void setRecordKind(HistoryKind kind);
    [[nodiscard]] std::optional<RecordingSource> recordingSource() const;
    void setRecordingSource(std::optional<RecordingSource> source);
    [[nodiscard]] std::vector<TranscriptSegment> segments() const;
    void setSegments(const std::vector<TranscriptSegment>& segments);
    // The end of the last stored segment: how far the background transcription has got.
    [[nodiscard]] double transcribedSeconds() const;

    // Language codes read leniently from the language columns.
    [[nodiscard]] std::optional<QString> language() const;
    void setLanguage(const std::optional<QString>& code) { setLanguageCode(code); }
    [[nodiscard]] std::optional<QString> foundLanguage() const;
    void setFoundLanguage(const std::optional<QString>& code) { setFoundLanguageCode(code); }

    [[nodiscard]] DictationStatus state() const;
    void setState(DictationStatus status);
    // Fills the transcript columns from a recognised and a cleaned text; `failure` is the stored JSON
    // of why cleanup did not apply.
    void setTranscript(const QString& recognized, const QString& cleaned, const std::vector<CleanupStep>& steps,
                       const std::optional<QString>& failure);
    [[nodiscard]] bool showsOriginal() const;
    void show(bool original);
    [[nodiscard]] std::optional<QString> contextSummary(const QLocale& locale = QLocale()) const;

    // Whether the row was deleted from its store; a deleted entry is never written again.
    [[nodiscard]] bool isDeleted() const { return m_life == Life::deleted; }

    [[nodiscard]] static QString columnName(Column column);
    [[nodiscard]] static constexpr int index(Column column) { return static_cast<int>(column); }

Q_SIGNALS:
    void changed(quillora::HistoryEntry::Column column);

private:
    friend class HistoryContext;
    enum class Life { fresh, inserted, stored, pendingDeletion, deleted };
    HistoryEntry() = default;

    std::array<QVariant, columnCount> m_values;
    std::array<QVariant, columnCount> m_saved;
    Life m_life = Life::fresh;
    HistoryContext* m_context = nullptr;
};

using HistoryEntryPtr = std::shared_ptr<HistoryEntry>;

}  // namespace quillora
