#include "context/learning/learner_state.h"

#include "context/learning/term_text.h"
#include "foundation/defaults.h"
#include "foundation/uuid_text.h"
#include "kit/common/lossy.h"
#include "kit/common/unicode_text.h"
#include "kit/history/feedback.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillora {

namespace {

const std::array<const char*, 3> kindNames = {"learned", "heldBack", "skipped"};

// The 36-character form with hyphens, either case.
std::optional<QUuid> uuidFrom(const QJsonValue& json) {
    if (!json.isString()) return std::nullopt;
    const QString text = json.toString();
    if (text.size() != 36) return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return id;
}

// An optional key: absent or null is none; any other value must read, or the element fails.
template <typename T, typename Read>
bool readOptional(const QJsonObject& object, QStringView key, std::optional<T>& into, Read&& read) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return true;
    into = read(value);
    return into.has_value();
}

std::optional<int> integerFrom(const QJsonValue& json) {
    if (!json.isDouble()) return std::nullopt;
    const double value = json.toDouble();
    if (value != std::trunc(value) || std::abs(value) > double(std::numeric_limits<int>::max())) return std::nullopt;
    return int(value);
}

std::optional<QString> stringFrom(const QJsonValue& json) {
    if (!json.isString()) return std::nullopt;
    return json.toString();
}

QSet<QString> stringSet(const QJsonValue& json) {
    QSet<QString> result;
    if (!json.isArray()) return result;
    for (const auto& element : json.toArray()) {
        if (!element.isString()) return {};
        result.insert(element.toString());
    }
    return result;
}

JsonValue sortedArray(const QSet<QString>& set) {
    QStringList values(set.begin(), set.end());
    std::sort(values.begin(), values.end());
    auto array = JsonValue::array();
    for (const auto& value : values) array.append(value);
    return array;
}

const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

}  // namespace

// --- AddedTerm

std::optional<AddedTerm> AddedTerm::decoded(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    AddedTerm term;
    const auto text = stringFrom(object.value(u"text"));
    if (!text) return std::nullopt;
    term.text = *text;
    if (!readOptional(object, u"context", term.context, uuidFrom)) return std::nullopt;
    return term;
}

JsonValue AddedTerm::encoded() const {
    auto object = JsonValue::object();
    object.insert(QStringLiteral("text"), text);
    if (context) object.insert(QStringLiteral("context"), uuidText(*context));
    return object;
}

// --- LearnerEvent

QString LearnerEvent::rawValue(Kind kind) { return QString::fromLatin1(kindNames[std::size_t(kind)]); }

std::optional<LearnerEvent::Kind> LearnerEvent::kindFrom(const QString& raw) {
    for (std::size_t i = 0; i < kindNames.size(); ++i)
        if (raw == QLatin1String(kindNames[i])) return Kind(i);
    return std::nullopt;
}

std::optional<LearnerEvent> LearnerEvent::decoded(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    const auto kindText = stringFrom(object.value(u"kind"));
    const auto text = stringFrom(object.value(u"text"));
    if (!kindText || !text) return std::nullopt;
    const auto kind = kindFrom(*kindText);
    if (!kind) return std::nullopt;
    LearnerEvent event;
    event.kind = *kind;
    event.text = *text;
    const auto reasonFrom = [](const QJsonValue& value) -> std::optional<TermSkipReason> {
        const auto raw = stringFrom(value);
        return raw ? termSkipReasonFrom(*raw) : std::nullopt;
    };
    if (!readOptional(object, u"heard", event.heard, stringFrom) ||
        !readOptional(object, u"dictation", event.dictation, uuidFrom) ||
        !readOptional(object, u"context", event.context, uuidFrom) ||
        !readOptional(object, u"changed", event.changed, integerFrom) ||
        !readOptional(object, u"others", event.others, integerFrom) ||
        !readOptional(object, u"reason", event.reason, reasonFrom))
        return std::nullopt;
    return event;
}

JsonValue LearnerEvent::encoded() const {
    auto object = JsonValue::object();
    object.insert(QStringLiteral("kind"), rawValue(kind));
    object.insert(QStringLiteral("text"), text);
    if (heard) object.insert(QStringLiteral("heard"), *heard);
    if (dictation) object.insert(QStringLiteral("dictation"), uuidText(*dictation));
    if (context) object.insert(QStringLiteral("context"), uuidText(*context));
    if (changed) object.insert(QStringLiteral("changed"), *changed);
    if (others) object.insert(QStringLiteral("others"), *others);
    if (reason) object.insert(QStringLiteral("reason"), quillora::rawValue(*reason));
    return object;
}

size_t qHash(const LearnerEvent& event, size_t seed) {
    return qHashMulti(seed, int(event.kind), event.text, event.heard.value_or(QString()), event.heard.has_value(),
                      event.dictation.value_or(QUuid()), event.context.value_or(QUuid()), event.changed.value_or(-1),
                      event.others.value_or(-1), event.reason ? int(*event.reason) : -1);
}

// --- LearnerRun

LearnerRun::LearnerRun(const QDateTime& at, QList<LearnerEvent> events)
    : at(Feedback::secondsSinceReference(at)), events(std::move(events)) {}

QDateTime LearnerRun::time() const { return referenceDate().addMSecs(qint64(std::llround(at * 1000.0))); }

std::optional<LearnerRun> LearnerRun::decoded(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto object = json.toObject();
    const auto at = object.value(u"at");
    const auto events = object.value(u"events");
    if (!at.isDouble() || !events.isArray()) return std::nullopt;
    LearnerRun run;
    run.at = at.toDouble();
    // No tolerance per event: one bad event costs the whole run.
    for (const auto& element : events.toArray()) {
        auto event = LearnerEvent::decoded(element);
        if (!event) return std::nullopt;
        run.events.append(std::move(*event));
    }
    return run;
}

JsonValue LearnerRun::encoded() const {
    auto object = JsonValue::object();
    object.insert(QStringLiteral("at"), at);
    auto list = JsonValue::array();
    for (const auto& event : events) list.append(event.encoded());
    object.insert(QStringLiteral("events"), std::move(list));
    return object;
}

size_t qHash(const LearnerRun& run, size_t seed) {
    seed = qHashMulti(seed, run.at);
    for (const auto& event : run.events) seed = qHash(event, seed);
    return seed;
}

// --- LearnerState

LearnerState::LearnerState(const Defaults& defaults) {
    if (const auto data = defaults.stored(Settings::Learning::learner)) *this = decoded(*data);
}

LearnerState LearnerState::decoded(const QByteArray& data) {
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
    const auto object = document.object();
    LearnerState state;
    state.read = stringSet(object.value(u"read"));
    state.declined = stringSet(object.value(u"declined"));
    if (const auto added = object.value(u"added"); added.isArray())
        state.added = decodedLossyList<AddedTerm>(added.toArray(), &AddedTerm::decoded);
    if (const auto runs = object.value(u"runs"); runs.isArray())
        state.runs = decodedLossyList<LearnerRun>(runs.toArray(), &LearnerRun::decoded);
    return state;
}

std::optional<QByteArray> LearnerState::encoded() const {
    for (const auto& run : runs)
        if (!std::isfinite(run.at)) return std::nullopt;  // JSON has no such number
    auto object = JsonValue::object();
    object.insert(QStringLiteral("read"), sortedArray(read));
    object.insert(QStringLiteral("declined"), sortedArray(declined));
    auto addedList = JsonValue::array();
    for (const auto& term : added) addedList.append(term.encoded());
    object.insert(QStringLiteral("added"), std::move(addedList));
    auto runList = JsonValue::array();
    for (const auto& run : runs) runList.append(run.encoded());
    object.insert(QStringLiteral("runs"), std::move(runList));
    return writeJson(object);
}

void LearnerState::save(Defaults& defaults) const {
    if (const auto data = encoded()) defaults.write(Settings::Learning::learner, *data);
}

void LearnerState::record(const LearnerRun& run) {
    if (run.events.isEmpty()) return;
    runs.append(run);
    if (runs.size() > keptRuns) runs.remove(0, runs.size() - keptRuns);
}

void LearnerState::allow(const QString& term) { declined.remove(UnicodeText::toLower(term, QString())); }

void LearnerState::add(const QString& term, const TermPlacement& placement) {
    switch (placement.kind()) {
    case TermPlacement::Kind::context: added.append({term, placement.contextID()}); break;
    case TermPlacement::Kind::everywhere:
        added.removeIf([&](const AddedTerm& known) { return sameTermText(known.text, term); });
        added.append({term, std::nullopt});
        break;
    case TermPlacement::Kind::known: break;
    }
}

void LearnerState::noticeRemoved(const ContextStore& store, const QList<Term>& everywhere) {
    QList<AddedTerm> kept;
    for (const auto& term : added) {
        QList<Term> terms;
        if (!term.context) {
            terms = everywhere;
        } else if (const auto context = store[*term.context]; context && context->effects.vocabulary) {
            terms = *context->effects.vocabulary;
        }
        const bool present = std::any_of(terms.begin(), terms.end(),
                                         [&](const Term& held) { return sameTermText(held.text, term.text); });
        if (present) {
            kept.append(term);
        } else {
            declined.insert(UnicodeText::toLower(term.text, QString()));
        }
    }
    added = std::move(kept);
}

QString LearnerState::secondsText(double seconds) {
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
    if (std::isfinite(seconds) && !text.contains(u'.')) text += QStringLiteral(".0");
    return text;
}

QString LearnerState::mark(const QUuid& entry, const Feedback& edit) {
    return uuidText(entry) + u'@' + secondsText(edit.at);
}

}  // namespace quillora
