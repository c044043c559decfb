/*
 * Turns the ending of a dictation into a sentence for the user and into stored text, and reads
 * stored text back. One table holds the code and wording of each reason without a payload;
 * tooShort and described are handled beside it. Writing goes from json to stored, while fromStored
 * sends text that opens with a brace to fromJson and matches anything else against the known
 * sentences. Input that neither reader recognizes gives no note instead of a guessed one.
 */
#include "kit/dictation/dictation_note.h"

#include "kit/common/stored_json.h"

#include <QRegularExpression>

#include <array>

namespace quillora {

namespace {

using Kind = DictationNote::Reason::Kind;

// One row per reason that has no payload. The code is what json writes and fixed looks up, so
// changing it makes notes already stored under the old code unreadable. The text can be reworded
// as long as the old wording is kept as legacyText, which is null where there is none.
struct FixedNote {
    Kind reason;
    const char* code;
    const char* text;
    const char* legacyText;
};

// Order matters: the plain-sentence reader takes the first match.
const std::array<FixedNote, 17> fixedNotes{{
    {Kind::pasteSent, "pasteSent", "Pasted into the active app. If the text didn’t appear, copy it from here.",
     "Paste sent. If the text didn’t appear, copy it from here; Quillora won’t paste it again on its own."},
    {Kind::noSpeech, "noSpeech", "No speech was recognized. Try speaking closer to the microphone.", nullptr},
    {Kind::nothingToPaste, "nothingToPaste", "No speech was recognized.", nullptr},
    {Kind::cancelled, "cancelled", "Recording cancelled.", nullptr},
    {Kind::cancelledByAnotherKey, "cancelledByAnotherKey",
     "Recording cancelled: another key was pressed with the shortcut.", nullptr},
    {Kind::shortcutInterrupted, "shortcutInterrupted", "Shortcut monitoring was interrupted.", nullptr},
    {Kind::sleptOrLocked, "sleptOrLocked", "Recording stopped because your computer slept or locked.", nullptr},
    {Kind::locked, "locked", "Recording stopped because your computer locked.", nullptr},
    {Kind::quit, "quit", "Quillora quit. The recording is kept in Dictations.", nullptr},
    {Kind::interrupted, "interrupted",
     "Quillora stopped before this dictation finished. Retry the transcription or copy its text.",
     "Quillora stopped before this dictation was confirmed. If it wasn’t pasted, retry the transcription or "
     "copy "
     "its text."},
    {Kind::recovered, "recovered", "Recovered recording. Retry transcription.", nullptr},
    {Kind::copyWhenReady, "copyWhenReady", "Copy your transcript when you’re ready.", nullptr},
    {Kind::allowAccessibility, "allowAccessibility",
     "Allow Accessibility in Setup to paste automatically. Copy your transcript.", nullptr},
    {Kind::focusChanged, "focusChanged",
     "Focus changed, or this field doesn’t accept automatic pasting. Copy the result below.", nullptr},
    {Kind::destinationChanged, "destinationChanged", "The destination changed. Copy the result when ready.", nullptr},
    {Kind::clipboardChanged, "clipboardChanged", "The clipboard changed. Copy the result when ready.", nullptr},
    {Kind::clipboardNotPreserved, "clipboardNotPreserved",
     "Your previous clipboard couldn’t be restored. Copy the result when ready.",
     "The clipboard couldn’t be preserved. Copy the result when ready."},
}};

// Null for tooShort and described, which have no row. text and fixedCode dereference the result
// after ruling those two out, so a new Kind without a payload needs a row in the table.
const FixedNote* fixedRow(Kind kind) {
    for (const auto& row : fixedNotes)
        if (row.reason == kind) return &row;
    return nullptr;
}

QString dropoutSentence(std::int64_t gaps) {
    if (gaps <= 0) return {};
    if (gaps == 1) return QStringLiteral("1 brief audio dropout during recording.");
    return QString::number(gaps) + QStringLiteral(" brief audio dropouts during recording.");
}

}  // namespace

DictationNote::Reason DictationNote::Reason::tooShort(DictationTriggerMode mode) {
    Reason reason(Kind::tooShort);
    reason.m_mode = mode;
    return reason;
}

DictationNote::Reason DictationNote::Reason::described(QString text) {
    Reason reason(Kind::described);
    reason.m_text = std::move(text);
    return reason;
}

// Compares a payload only for the kind that carries it: two tooShort reasons differ when their
// modes do, while for a fixed reason the kind alone decides.
bool operator==(const DictationNote::Reason& a, const DictationNote::Reason& b) {
    if (a.m_kind != b.m_kind) return false;
    if (a.m_kind == Kind::tooShort) return a.m_mode == b.m_mode;
    if (a.m_kind == Kind::described) return a.m_text == b.m_text;
    return true;
}

QString DictationNote::Reason::text() const {
    switch (m_kind) {
    case Kind::tooShort: return DictationTriggerTexts::tooShort(m_mode);
    case Kind::described: return m_text;
    default: return QString::fromUtf8(fixedRow(m_kind)->text);
    }
}

std::optional<QString> DictationNote::Reason::fixedCode() const {
    if (m_kind == Kind::tooShort || m_kind == Kind::described) return std::nullopt;
    return QString::fromUtf8(fixedRow(m_kind)->code);
}

std::optional<DictationNote::Reason> DictationNote::Reason::fixed(const QString& code) {
    for (const auto& row : fixedNotes)
        if (code == QLatin1String(row.code)) return Reason(row.reason);
    return std::nullopt;
}

// Built once, on first use: the 17 table rows in order, then tooShort for each of three modes, 20
// in total. described is left out because its text is free, so no known sentence could stand for
// it.
const std::vector<DictationNote::Reason>& DictationNote::Reason::sentences() {
    static const std::vector<Reason> reasons = [] {
        std::vector<Reason> list;
        for (const auto& row : fixedNotes) list.emplace_back(row.reason);
        list.push_back(tooShort(DictationTriggerMode::hold));
        list.push_back(tooShort(DictationTriggerMode::toggle));
        list.push_back(tooShort(DictationTriggerMode::both));
        return list;
    }();
    return reasons;
}

QString DictationNote::text() const {
    // With gaps at 2, the reason's sentence is followed by a space and “2 brief audio dropouts
    // during recording.”; a zero or negative count adds nothing, not even the space.
    const QString dropouts = dropoutSentence(gaps);
    if (dropouts.isEmpty()) return reason.text();
    return reason.text() + u' ' + dropouts;
}

JsonValue DictationNote::json() const {
    auto object = JsonValue::object();
    // A count below 1 is left out, and fromJson reads the missing key as 0.
    if (gaps >= 1) object.insert(QStringLiteral("gaps"), static_cast<long long>(gaps));
    switch (reason.kind()) {
    case Reason::Kind::tooShort:
        object.insert(QStringLiteral("code"), "tooShort");
        object.insert(QStringLiteral("mode"), rawValue(reason.mode()));
        break;
    case Reason::Kind::described:
        object.insert(QStringLiteral("code"), "described");
        object.insert(QStringLiteral("text"), reason.describedText());
        break;
    default: object.insert(QStringLiteral("code"), *reason.fixedCode()); break;
    }
    return object;
}

std::optional<DictationNote> DictationNote::fromJson(const QJsonObject& object) {
    std::int64_t gaps = 0;
    if (object.contains(u"gaps")) {
        const auto value = object.value(u"gaps");
        const double number = value.toDouble();
        // Accepts whole numbers only: 2.5 is cut to 2 by the cast, no longer compares equal and
        // rejects the note, as does a value that is not a JSON number, such as the string "2".
        if (!value.isDouble() || number != static_cast<double>(static_cast<std::int64_t>(number))) return std::nullopt;
        gaps = static_cast<std::int64_t>(number);
    }
    const auto code = object.value(u"code");
    if (!code.isString()) return std::nullopt;
    const QString name = code.toString();
    if (name == u"tooShort") {
        const auto mode = dictationTriggerModeFromRaw(object.value(u"mode").toString());
        if (!object.value(u"mode").isString() || !mode) return std::nullopt;
        return DictationNote(Reason::tooShort(*mode), gaps);
    }
    if (name == u"described") {
        if (!object.value(u"text").isString()) return std::nullopt;
        return DictationNote(Reason::described(object.value(u"text").toString()), gaps);
    }
    if (auto fixed = Reason::fixed(name)) return DictationNote(*fixed, gaps);
    return std::nullopt;
}

std::optional<DictationNote> DictationNote::fromStored(const QString& detail) {
    // A leading brace settles the format: JSON that yields no object gives no note and is not
    // tried as a sentence.
    if (detail.startsWith(u'{')) {
        const auto object = StoredJSON::object(detail);
        if (!object) return std::nullopt;
        return fromJson(*object);
    }
    // Splits a trailing dropout sentence off the reason, in either of two wordings. “Recording
    // cancelled. 2 brief audio dropouts during recording.” gives “Recording cancelled.”, 2 and the
    // phrase without its full stop. The pattern is anchored, so the whole detail has to match.
    static const QRegularExpression dropouts(
        QRegularExpression::anchoredPattern(
            QStringLiteral("(.*) (\\d+) (brief audio dropouts? during recording|gaps? in the audio (?:was|were) "
                           "filled with silence)\\.")),
        QRegularExpression::UseUnicodePropertiesOption);
    QString sentence = detail;
    std::int64_t gaps = 0;
    if (const auto match = dropouts.match(detail); match.hasMatch()) {
        bool parsed = false;
        const qlonglong count = match.captured(2).toLongLong(&parsed);
        if (parsed && count >= 1) {
            const QString phrase = match.captured(3);
            // The pattern lets number and grammar disagree, so the phrase is checked against the
            // count: “1 brief audio dropouts during recording” is refused.
            const bool accepted = count == 1 ? (phrase == u"brief audio dropout during recording" ||
                                                phrase == u"gap in the audio was filled with silence")
                                             : (phrase == u"brief audio dropouts during recording" ||
                                                phrase == u"gaps in the audio were filled with silence");
            if (!accepted) return std::nullopt;
            sentence = match.captured(1);
            gaps = count;
        }
    }
    // Needs an exact match, trying each reason's current text and then its legacy one; the first
    // hit wins. tooShort has no table row, so only its current text counts.
    for (const auto& reason : Reason::sentences()) {
        if (reason.text() == sentence) return DictationNote(reason, gaps);
        if (reason.kind() != Reason::Kind::tooShort) {
            const auto* row = fixedRow(reason.kind());
            if (row && row->legacyText && sentence == QString::fromUtf8(row->legacyText))
                return DictationNote(reason, gaps);
        }
    }
    return std::nullopt;
}

QString DictationNote::stored() const { return StoredJSON::string(json()); }

}  // namespace quillora
