#include "app/intents/intent_entities.h"

#include "kit/common/unicode_text.h"
#include "kit/history/history_entry.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace quillora {

namespace {

constexpr qsizetype titleCharacters = 80;

}  // namespace

DictationEntity::DictationEntity(const HistoryEntry& entry, const QLocale& locale)
    : id(entry.id()), text(entry.transcript()), date(entry.timestamp()), app(entry.app()), project(entry.project()) {
    if (const auto code = entry.language()) language = Language{*code}.name(locale);
}

QString DictationEntity::title() const {
    // Pieces between line breaks, empty ones dropped; a CR LF pair is one character, so one break.
    const QStringList characters = UnicodeText::graphemes(text);
    qsizetype begin = -1;
    qsizetype count = 0;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        if (UnicodeText::isLineBreak(characters[i])) {
            if (begin >= 0) break;
            continue;
        }
        if (begin < 0) begin = i;
        if (++count == titleCharacters) break;
    }
    if (begin < 0) return QStringLiteral("No text");
    return characters.mid(begin, count).join(QString());
}

QString DictationEntity::subtitle(const QLocale& locale) const {
    const icu::Locale icuLocale(locale.name().toStdString().c_str());
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, icuLocale));
    if (!format) return locale.toString(date.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString formatted;
    format->format(static_cast<UDate>(date.toMSecsSinceEpoch()), formatted);
    return QString(reinterpret_cast<const QChar*>(formatted.getBuffer()), formatted.length());
}

ContextEntity::ContextEntity(const Context& context)
    : id(context.id), name(context.name), group(contextGroupText(context.group)) {}

QString rawValue(TranscriptVersion version) {
    switch (version) {
    case TranscriptVersion::cleaned: return QStringLiteral("cleaned");
    case TranscriptVersion::original: return QStringLiteral("original");
    }
    return {};
}

std::optional<TranscriptVersion> transcriptVersionFromRaw(const QString& raw) {
    if (raw == QLatin1String("cleaned")) return TranscriptVersion::cleaned;
    if (raw == QLatin1String("original")) return TranscriptVersion::original;
    return std::nullopt;
}

QString contextGroupText(Context::Group group) {
    switch (group) {
    case Context::Group::writing: return QStringLiteral("Writing Style");
    case Context::Group::project: return QStringLiteral("Project");
    case Context::Group::chat: return QStringLiteral("Chat");
    }
    return {};
}

}  // namespace quillora
