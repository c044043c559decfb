#include "design/history_entry_text.h"

#include "design/quillora_design.h"

#include <QCoreApplication>
#include <QLocale>

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

namespace quillora {

namespace {

[[maybe_unused]] QString tr(const char* text) { return QCoreApplication::translate("HistoryEntry", text); }

QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Past this many seconds a minute count needs three digits and is read more easily with hours.
constexpr qint64 hoursFrom = 100 * 60;
// Longer than anything the store can hold; keeps the arithmetic below in range.
constexpr double longestSeconds = 1e12;

qint64 wholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return 0;
    return std::llround(std::min(seconds, longestSeconds));
}

// A formatter is costly to make and a long recording's lines ask for thousands: one per thread,
// locale and width.
icu::MeasureFormat* measureFormat(UMeasureFormatWidth width) {
    thread_local std::map<std::pair<QString, int>, std::unique_ptr<icu::MeasureFormat>> formats;
    auto& format = formats[{QLocale().name(), int(width)}];
    if (!format) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(QLocale().name().toLatin1().constData());
        auto made = std::make_unique<icu::MeasureFormat>(locale, width, status);
        if (U_FAILURE(status)) return nullptr;
        format = std::move(made);
    }
    return format.get();
}

// Formats the locale's measures; zero units are left out when `dropZeros` is set, except that
// nothing at all still reads as zero seconds. `withHours` folds minutes into hours.
QString formatMeasures(double seconds, UMeasureFormatWidth width, bool dropZeros, bool withHours) {
    const qint64 total = wholeSeconds(seconds);
    const qint64 h = withHours ? total / 3600 : 0;
    const qint64 m = (total - h * 3600) / 60, s = total % 60;
    const auto plain = [&] {
        const QString rest =
            QStringLiteral("%1:%2").arg(m, h > 0 ? 2 : 1, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
        return h > 0 ? QStringLiteral("%1:").arg(h) + rest : rest;
    };
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat* format = measureFormat(width);
    if (!format) return plain();
    std::vector<icu::Measure> measures;
    if (h > 0) measures.emplace_back(icu::Formattable(int64_t(h)), icu::MeasureUnit::createHour(status), status);
    if (!dropZeros || m > 0)
        measures.emplace_back(icu::Formattable(int64_t(m)), icu::MeasureUnit::createMinute(status), status);
    if (!dropZeros || s > 0 || (m == 0 && h == 0))
        measures.emplace_back(icu::Formattable(int64_t(s)), icu::MeasureUnit::createSecond(status), status);
    icu::UnicodeString result;
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    format->formatMeasures(measures.data(), int32_t(measures.size()), result, position, status);
    if (U_FAILURE(status)) return plain();
    return fromIcu(result);
}

}  // namespace

HistoryEntryText::HistoryEntryText(QObject* parent) : QObject(parent) {
    // The marked-up changes carry the colours of the appearance they were made in.
    connect(QuilloraDesign::shared(), &QuilloraDesign::colorsChanged, this, &HistoryEntryText::textsChanged);
}

QString HistoryEntryText::text(const HistoryEntry& entry) {
    const QString transcript = entry.transcript();
    return transcript.isEmpty() ? placeholder(entry.state()) : transcript;
}

QString HistoryEntryText::placeholder(DictationStatus state) {
    switch (state) {
    case DictationStatus::recording:
    case DictationStatus::transcribing:
    case DictationStatus::inserting: return tr("In progress\u2026");
    case DictationStatus::queued: return tr("Waiting to transcribe");
    case DictationStatus::failed:
    case DictationStatus::interrupted: return tr("No transcript yet");
    case DictationStatus::noSpeech: return tr("No speech recognized");
    case DictationStatus::cancelled: return tr("Cancelled before transcription");
    case DictationStatus::recognized:
    case DictationStatus::pasteSent:
    case DictationStatus::copyRequired:
    case DictationStatus::copied:
    case DictationStatus::transcribed:
    case DictationStatus::deleting:
    case DictationStatus::unknown: return tr("No transcript");
    }
    return tr("No transcript");
}

std::optional<QString> HistoryEntryText::headline(const HistoryEntry& entry) {
    const auto app = entry.app();
    if (entry.state() != DictationStatus::pasteSent || !app) return std::nullopt;
    return tr("Pasted into ") + *app;
}

std::optional<QString> HistoryEntryText::reason(const HistoryEntry& entry) {
    const QString detail = entry.detailText();
    const auto state = entry.state();
    if (detail.isEmpty()) return std::nullopt;
    if (DictationStatuses::needsAttention(state) || state == DictationStatus::noSpeech ||
        state == DictationStatus::cancelled)
        return detail;
    return std::nullopt;
}

std::optional<QList<TranscriptChange>> HistoryEntryText::cleanupChanges(const HistoryEntry& entry) {
    const auto original = entry.originalTranscript();
    if (!entry.cleanedBy() || !original) return std::nullopt;
    return TranscriptChange::between(*original, entry.cleanedTranscript().value_or(entry.transcript()));
}

bool HistoryEntryText::hasCleanupChanges(const HistoryEntry& entry) {
    return entry.cleanedBy().has_value() && entry.originalTranscript().has_value();
}

QString HistoryEntryText::name(const HistoryEntry& entry) {
    if (const auto title = entry.title()) return *title;
    if (const auto imported = entry.importedName()) return *imported;
    return tr("Recording");
}

std::optional<QString> HistoryEntryText::progressText(const HistoryEntry& entry) {
    switch (entry.state()) {
    case DictationStatus::transcribing:
        return tr("Transcribing \u00B7 ") + minutes(entry.transcribedSeconds()) + tr(" of ") +
               minutes(entry.duration());
    case DictationStatus::queued: return tr("Waiting to transcribe");
    default: return std::nullopt;
    }
}

QString HistoryEntryText::minutes(double seconds) {
    return formatMeasures(seconds, UMEASFMT_WIDTH_NUMERIC, false, wholeSeconds(seconds) >= hoursFrom);
}

QString HistoryEntryText::spokenDuration(double seconds) {
    return formatMeasures(seconds, UMEASFMT_WIDTH_SHORT, true, wholeSeconds(seconds) >= hoursFrom);
}

void HistoryEntryText::setEntry(HistoryEntry* entry) {
    if (m_entry == entry) return;
    if (m_entry) disconnect(m_entry, nullptr, this, nullptr);
    m_entry = entry;
    if (m_entry) connect(m_entry, &HistoryEntry::changed, this, &HistoryEntryText::textsChanged);
    Q_EMIT entryChanged();
    Q_EMIT textsChanged();
}

QString HistoryEntryText::text() const { return m_entry ? text(*m_entry) : QString(); }
bool HistoryEntryText::showsPlaceholder() const { return m_entry && m_entry->transcript().isEmpty(); }
QString HistoryEntryText::placeholder() const { return m_entry ? placeholder(m_entry->state()) : QString(); }

QVariant HistoryEntryText::headlineValue() const {
    const auto value = m_entry ? headline(*m_entry) : std::nullopt;
    return value ? QVariant(*value) : QVariant();
}

QVariant HistoryEntryText::reasonValue() const {
    const auto value = m_entry ? reason(*m_entry) : std::nullopt;
    return value ? QVariant(*value) : QVariant();
}

QString HistoryEntryText::name() const { return m_entry ? name(*m_entry) : QString(); }

QVariant HistoryEntryText::progressTextValue() const {
    const auto value = m_entry ? progressText(*m_entry) : std::nullopt;
    return value ? QVariant(*value) : QVariant();
}

bool HistoryEntryText::hasCleanupChanges() const { return m_entry && hasCleanupChanges(*m_entry); }

QString HistoryEntryText::cleanupChangesHtml() const {
    const auto changes = m_entry ? cleanupChanges(*m_entry) : std::nullopt;
    return CleanupChangesText::html(changes.value_or(QList<TranscriptChange>()), *QuilloraDesign::shared());
}

QString HistoryEntryText::cleanupChangesSpoken() const {
    const auto changes = m_entry ? cleanupChanges(*m_entry) : std::nullopt;
    return CleanupChangesText::spoken(changes.value_or(QList<TranscriptChange>()));
}

namespace {

// Whether a space goes before the change at `index`.
bool spaceBefore(const QList<TranscriptChange>& changes, qsizetype index) {
    if (index == 0) return false;
    if (changes[index].text == QLatin1String("\n")) return false;
    return !changes[index - 1].text.endsWith(QLatin1Char('\n'));
}

QString cssColor(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

}  // namespace

QString CleanupChangesText::plain(const QList<TranscriptChange>& changes) {
    QString result;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        if (spaceBefore(changes, i)) result += QLatin1Char(' ');
        result += changes[i].text;
    }
    return result;
}

QString CleanupChangesText::html(const QList<TranscriptChange>& changes, const QuilloraDesign& design) {
    QString result = QStringLiteral("<div style=\"white-space: pre-wrap\">");
    for (qsizetype i = 0; i < changes.size(); ++i) {
        if (spaceBefore(changes, i)) result += QLatin1Char(' ');
        QString piece = changes[i].text.toHtmlEscaped();
        piece.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
        switch (changes[i].kind) {
        case TranscriptChange::Kind::kept: result += piece; break;
        case TranscriptChange::Kind::removed:
            result += QStringLiteral("<span style=\"color:%1; text-decoration: line-through\">%2</span>")
                          .arg(cssColor(design.secondary()), piece);
            break;
        case TranscriptChange::Kind::added:
            result += QStringLiteral("<span style=\"color:%1; background-color:%2\">%3</span>")
                          .arg(cssColor(design.selectionText()), cssColor(design.selection()), piece);
            break;
        }
    }
    return result + QStringLiteral("</div>");
}

QString CleanupChangesText::spoken(const QList<TranscriptChange>& changes) {
    QStringList parts;
    for (const auto& change : changes) {
        switch (change.kind) {
        case TranscriptChange::Kind::kept: parts << change.text; break;
        case TranscriptChange::Kind::removed: parts << tr("removed: ") + change.text; break;
        case TranscriptChange::Kind::added: parts << tr("added: ") + change.text; break;
        }
    }
    return parts.join(QLatin1Char(' '));
}

SegmentLinesModel::SegmentLinesModel(QObject* parent) : QAbstractListModel(parent) {}

void SegmentLinesModel::setEntry(HistoryEntry* entry) {
    if (m_entry == entry) return;
    if (m_entry) disconnect(m_entry, nullptr, this, nullptr);
    m_entry = entry;
    if (m_entry) {
        connect(m_entry, &HistoryEntry::changed, this, [this](HistoryEntry::Column column) {
            if (column == HistoryEntry::Column::segmentsJSON) reload();
        });
    }
    reload();
    Q_EMIT entryChanged();
}

void SegmentLinesModel::reload() { setSegments(m_entry ? m_entry->segments() : std::vector<TranscriptSegment>()); }

void SegmentLinesModel::setSegments(std::vector<TranscriptSegment> segments) {
    beginResetModel();
    m_segments = std::move(segments);
    endResetModel();
}

int SegmentLinesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_segments.size());
}

QVariant SegmentLinesModel::data(const QModelIndex& index, int role) const {
    Q_ASSERT(checkIndex(index, QAbstractItemModel::CheckIndexOption::IndexIsValid));
    return lineData(m_segments[std::size_t(index.row())], role);
}

QVariant SegmentLinesModel::lineData(const TranscriptSegment& segment, int role) {
    switch (role) {
    case startRole: return HistoryEntryText::minutes(segment.start);
    case Qt::DisplayRole:
    case textRole: return segment.text.isEmpty() ? QStringLiteral("\u2014") : segment.text;
    case emptyRole: return segment.text.isEmpty();
    case richRole: return false;
    case accessibleLabelRole: return accessibleLabel(segment);
    default: return {};
    }
}

QHash<int, QByteArray> SegmentLinesModel::roleNames() const { return lineRoleNames(); }

QHash<int, QByteArray> SegmentLinesModel::lineRoleNames() {
    return {{startRole, "start"},
            {textRole, "text"},
            {emptyRole, "empty"},
            {richRole, "rich"},
            {accessibleLabelRole, "accessibleLabel"}};
}

QString SegmentLinesModel::accessibleLabel(const TranscriptSegment& segment) {
    const QString text = segment.text.isEmpty() ? tr("No speech") : segment.text;
    return tr("At ") + HistoryEntryText::spokenDuration(segment.start) + QStringLiteral(": ") + text;
}

}  // namespace quillora
