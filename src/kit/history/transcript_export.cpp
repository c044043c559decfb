#include "kit/history/transcript_export.h"

#include "foundation/uuid_text.h"
#include "kit/dictation/language.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <cmath>

namespace quillora {

namespace ExportFormats {

QString rawValue(ExportFormat format) {
    switch (format) {
    case ExportFormat::text: return QStringLiteral("text");
    case ExportFormat::markdown: return QStringLiteral("markdown");
    case ExportFormat::srt: return QStringLiteral("srt");
    case ExportFormat::vtt: return QStringLiteral("vtt");
    case ExportFormat::json: return QStringLiteral("json");
    }
    return {};
}

std::optional<ExportFormat> from(const QString& raw) {
    for (const auto format : allCases)
        if (rawValue(format) == raw) return format;
    return std::nullopt;
}

QString fileExtension(ExportFormat format) {
    switch (format) {
    case ExportFormat::text: return QStringLiteral("txt");
    case ExportFormat::markdown: return QStringLiteral("md");
    default: return rawValue(format);
    }
}

QString title(ExportFormat format) {
    const auto named = [](const char* name) { return QCoreApplication::translate("ExportFormats", name); };
    switch (format) {
    case ExportFormat::text: return named("Text");
    case ExportFormat::markdown: return named("Markdown");
    case ExportFormat::srt: return named("SRT Subtitles");
    case ExportFormat::vtt: return named("WebVTT Subtitles");
    case ExportFormat::json: return named("JSON");
    }
    return {};
}

std::vector<ExportFormat> available(HistoryKind kind) {
    if (kind == HistoryKind::recording) return {allCases.begin(), allCases.end()};
    return {ExportFormat::text, ExportFormat::markdown, ExportFormat::json};
}

}  // namespace ExportFormats

namespace TranscriptExport {

namespace {

QString lineText(const TranscriptSegment& part) {
    return part.speaker ? *part.speaker + QStringLiteral(": ") + part.text : part.text;
}

// A blank line ends a cue, so lines inside one cue keep no blank between them.
QString cueText(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\r\u0085\u2028\u2029]"));
    QStringList kept;
    for (const auto& line : text.split(breaks))
        if (!line.trimmed().isEmpty()) kept << line;
    return kept.join(u'\n');
}

// SRT has no escape: a timing arrow inside the text would start a cue of its own on reading.
QString srtText(QString text) {
    while (text.contains(QStringLiteral("-->"))) text.replace(QStringLiteral("-->"), QStringLiteral("->"));
    return text;
}

// WebVTT reads "&" and "<" as markup and refuses "-->" inside a cue.
QString vttText(QString text) {
    return text.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
}

std::optional<QString> optionalText(const QJsonObject& object, QStringView key, bool& ok) {
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) ok = false;
    return value.toString();
}

QString longDateShortTime(const QDateTime& time, const Presentation& presentation) {
    const icu::Locale locale(presentation.locale.name().toStdString().c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort, locale));
    if (!format) return presentation.locale.toString(time.toTimeZone(presentation.timeZone), QLocale::LongFormat);
    const QByteArray zone = presentation.timeZone.id();
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.toStdString())));
    icu::UnicodeString text;
    format->format(static_cast<UDate>(time.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

JsonWriteOptions encoder() {
    return {.keyOrder = JsonWriteOptions::KeyOrder::sorted, .escapeSlashes = false, .pretty = true};
}

QString isoDate(const QDateTime& time) { return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")); }

Document Document::of(const HistoryEntry& entry) {
    Document d;
    d.id = entry.id();
    d.kind = entry.recordKind();
    if (d.kind == HistoryKind::recording)
        d.title = entry.title().value_or(entry.importedName().value_or(QStringLiteral("Recording")));
    else
        d.title = QStringLiteral("Dictation");
    d.timestamp = entry.timestamp();
    d.duration = entry.duration();
    d.language = entry.language();
    d.app = entry.app();
    d.project = entry.project();
    d.writing = entry.writing();
    d.chat = entry.chat();
    d.status = entry.status();
    d.detail = entry.detailText();
    d.source = entry.source();
    d.importedName = entry.importedName();
    d.transcript = entry.transcript();
    d.originalTranscript = entry.originalTranscript();
    d.cleanedBy = entry.cleanedBy();
    // A kept edit changed the words, so the timed parts no longer match them.
    if (!entry.correction()) d.segments = entry.segments();
    return d;
}

JsonValue Document::json() const {
    auto object = JsonValue::object();
    const auto optional = [&](const char* key, const std::optional<QString>& value) {
        if (value) object.insert(QString::fromLatin1(key), *value);
    };
    object.insert(QStringLiteral("id"), uuidText(id));
    object.insert(QStringLiteral("kind"), historyKindRawValue(kind));
    object.insert(QStringLiteral("title"), title);
    object.insert(QStringLiteral("timestamp"), isoDate(timestamp));
    object.insert(QStringLiteral("duration"), duration);
    optional("language", language);
    optional("app", app);
    optional("project", project);
    optional("writing", writing);
    optional("chat", chat);
    object.insert(QStringLiteral("status"), status);
    object.insert(QStringLiteral("detail"), detail);
    optional("source", source);
    optional("importedName", importedName);
    object.insert(QStringLiteral("transcript"), transcript);
    optional("originalTranscript", originalTranscript);
    optional("cleanedBy", cleanedBy);
    auto list = JsonValue::array();
    for (const auto& segment : segments) {
        if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) continue;
        auto item = JsonValue::object();
        item.insert(QStringLiteral("start"), segment.start);
        item.insert(QStringLiteral("end"), segment.end);
        item.insert(QStringLiteral("text"), segment.text);
        if (segment.language) item.insert(QStringLiteral("language"), *segment.language);
        if (segment.speaker) item.insert(QStringLiteral("speaker"), *segment.speaker);
        list.append(std::move(item));
    }
    object.insert(QStringLiteral("segments"), std::move(list));
    return object;
}

std::optional<Document> Document::fromJson(const QJsonObject& object) {
    const auto has = [&](QStringView key, bool (QJsonValue::*is)() const) { return (object.value(key).*is)(); };
    if (!has(u"id", &QJsonValue::isString) || !has(u"kind", &QJsonValue::isString) ||
        !has(u"title", &QJsonValue::isString) || !has(u"timestamp", &QJsonValue::isString) ||
        !has(u"duration", &QJsonValue::isDouble) || !has(u"status", &QJsonValue::isString) ||
        !has(u"detail", &QJsonValue::isString) || !has(u"transcript", &QJsonValue::isString) ||
        !has(u"segments", &QJsonValue::isArray))
        return std::nullopt;
    Document d;
    d.id = QUuid::fromString(object.value(u"id").toString());
    const auto kind = historyKindFrom(object.value(u"kind").toString());
    d.timestamp = QDateTime::fromString(object.value(u"timestamp").toString(), Qt::ISODate);
    if (d.id.isNull() || !kind || !d.timestamp.isValid()) return std::nullopt;
    d.kind = *kind;
    d.title = object.value(u"title").toString();
    d.duration = object.value(u"duration").toDouble();
    d.status = object.value(u"status").toString();
    d.detail = object.value(u"detail").toString();
    d.transcript = object.value(u"transcript").toString();
    bool ok = true;
    d.language = optionalText(object, u"language", ok);
    d.app = optionalText(object, u"app", ok);
    d.project = optionalText(object, u"project", ok);
    d.writing = optionalText(object, u"writing", ok);
    d.chat = optionalText(object, u"chat", ok);
    d.source = optionalText(object, u"source", ok);
    d.importedName = optionalText(object, u"importedName", ok);
    d.originalTranscript = optionalText(object, u"originalTranscript", ok);
    d.cleanedBy = optionalText(object, u"cleanedBy", ok);
    for (const auto& element : object.value(u"segments").toArray()) {
        auto segment = element.isObject() ? TranscriptSegment::fromJson(element.toObject()) : std::nullopt;
        if (!segment) return std::nullopt;
        d.segments.push_back(std::move(*segment));
    }
    if (!ok) return std::nullopt;
    return d;
}

std::vector<TranscriptSegment> parts(const Document& document) {
    std::vector<TranscriptSegment> list;
    if (!document.segments.empty()) {
        for (const auto& segment : document.segments)
            if (!segment.text.isEmpty()) list.push_back(segment);
    } else if (!document.transcript.isEmpty()) {
        list.push_back({0, document.duration, document.transcript, std::nullopt, std::nullopt});
    }
    return list;
}

QString text(const Document& document) {
    QStringList lines;
    for (const auto& part : parts(document)) lines << lineText(part);
    return lines.join(QStringLiteral("\n\n"));
}

QString clock(double seconds) {
    const double rounded = std::round(seconds);
    const long long total = std::isfinite(rounded) && rounded > 0 ? static_cast<long long>(rounded) : 0;
    if (total < 3600) return QString::asprintf("%lld:%02lld", total / 60, total % 60);
    return QString::asprintf("%lld:%02lld:%02lld", total / 3600, total % 3600 / 60, total % 60);
}

QString markdown(const Document& document, const Presentation& presentation) {
    QStringList about{longDateShortTime(document.timestamp, presentation), clock(document.duration)};
    if (document.language) about << Language::fromStored(*document.language).name(presentation.locale);
    if (document.kind == HistoryKind::recording) {
        if (document.importedName) about << QStringLiteral("from ") + *document.importedName;
    } else {
        if (document.app) about << QStringLiteral("into ") + *document.app;
        if (document.project) about << QStringLiteral("project ") + *document.project;
    }
    QStringList lines{QStringLiteral("# ") + document.title, QString(), about.join(QStringLiteral(" · ")), QString()};
    if (!document.segments.empty()) {
        for (const auto& part : parts(document)) {
            QString bold = QStringLiteral("**") + clock(part.start);
            if (part.speaker) bold += u' ' + *part.speaker + u':';
            lines << bold + QStringLiteral("** ") + part.text;
        }
    } else {
        lines << document.transcript;
    }
    if (document.originalTranscript && *document.originalTranscript != document.transcript)
        lines << QString() << QStringLiteral("## As recognized") << QString() << *document.originalTranscript;
    return lines.join(u'\n') + u'\n';
}

QString timestamp(double seconds, QChar decimal) {
    const double rounded = std::round(seconds * 1000.0);
    const long long ms = std::isfinite(rounded) && rounded > 0 ? static_cast<long long>(rounded) : 0;
    return QString::asprintf("%02lld:%02lld:%02lld", ms / 3600000, ms % 3600000 / 60000, ms % 60000 / 1000) + decimal +
           QString::asprintf("%03lld", ms % 1000);
}

QString cues(const Document& document, QChar decimal, bool numbered, const std::optional<QString>& header) {
    QStringList lines;
    if (header) lines << *header << QString();
    int number = 0;
    for (const auto& part : parts(document)) {
        const QString line = cueText(lineText(part));
        if (line.isEmpty()) continue;
        const QString payload = numbered ? srtText(line) : vttText(line);
        if (numbered) lines << QString::number(++number);
        lines << timestamp(part.start, decimal) + QStringLiteral(" --> ") + timestamp(part.end, decimal);
        lines << payload << QString();
    }
    return lines.join(u'\n');
}

std::expected<QByteArray, QString> render(const Document& document, ExportFormat format,
                                          const Presentation& presentation) {
    switch (format) {
    case ExportFormat::text: return text(document).toUtf8();
    case ExportFormat::markdown: return markdown(document, presentation).toUtf8();
    case ExportFormat::srt: return cues(document, u',', true, std::nullopt).toUtf8();
    case ExportFormat::vtt: return cues(document, u'.', false, QStringLiteral("WEBVTT")).toUtf8();
    case ExportFormat::json:
        if (!std::isfinite(document.duration))
            return std::unexpected(QStringLiteral("The duration of this entry can’t be written as JSON."));
        return writeJson(document.json(), encoder());
    }
    return QByteArray();
}

}  // namespace TranscriptExport

}  // namespace quillora
