#include "kit/history/feedback.h"

#include "foundation/json_writer.h"
#include "kit/common/lossy.h"
#include "kit/dictation/language.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cmath>

namespace quillora {

namespace {

struct SignalRow {
    Feedback::Signal signal;
    const char* raw;
    const char* label;
};

constexpr std::array<SignalRow, 5> signalRows{{
    {Feedback::Signal::contextsChanged, "contextsChanged", "Writing style changed"},
    {Feedback::Signal::chosenByHand, "chosenByHand", "Chosen manually"},
    {Feedback::Signal::retriedInLanguage, "retriedInLanguage", "Retried in another language"},
    {Feedback::Signal::usedOriginal, "usedOriginal", "Original kept over cleanup"},
    {Feedback::Signal::edited, "edited", "Edited after pasting"},
}};

const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

std::optional<Feedback> recordFrom(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const auto object = value.toObject();
    const auto signal = object.value(u"signal");
    const auto did = object.value(u"did");
    const auto wanted = object.value(u"wanted");
    const auto at = object.value(u"at");
    if (!signal.isString() || !did.isString() || !wanted.isString() || !at.isDouble()) return std::nullopt;
    const auto parsed = Feedback::signalFrom(signal.toString());
    if (!parsed) return std::nullopt;
    return Feedback{*parsed, did.toString(), wanted.toString(), at.toDouble()};
}

QByteArray encoded(const Feedback& record) {
    auto object = JsonValue::object();
    object.insert(QStringLiteral("signal"), Feedback::rawValue(record.signal));
    object.insert(QStringLiteral("did"), record.did);
    object.insert(QStringLiteral("wanted"), record.wanted);
    object.insert(QStringLiteral("at"), record.at);
    return writeJson(object, {.escapeSlashes = true});
}

// Compact JSON of any value, bare strings and numbers included.
QByteArray fragment(const QJsonValue& value) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

}  // namespace

double Feedback::secondsSinceReference(const QDateTime& time) {
    return static_cast<double>(referenceDate().msecsTo(time)) / 1000.0;
}

QDateTime Feedback::time() const { return referenceDate().addMSecs(static_cast<qint64>(std::llround(at * 1000.0))); }

QString Feedback::label(Signal signal) { return QString::fromUtf8(signalRows[static_cast<int>(signal)].label); }
QString Feedback::rawValue(Signal signal) { return QLatin1String(signalRows[static_cast<int>(signal)].raw); }

std::optional<Feedback::Signal> Feedback::signalFrom(const QString& raw) {
    for (const auto& row : signalRows)
        if (raw == QLatin1String(row.raw)) return row.signal;
    return std::nullopt;
}

Feedback Feedback::retried(const QString& language, const QString& previous, double at) {
    return Feedback{Signal::retriedInLanguage, previous, language, at};
}

std::optional<std::pair<QString, QString>> Feedback::languages() const {
    if (signal != Signal::retriedInLanguage) return std::nullopt;
    return std::pair{Language::fromStored(did).code, Language::fromStored(wanted).code};
}

namespace FeedbackColumn {

Reading records(const std::optional<QByteArray>& column) {
    Reading reading;
    if (!column) return reading;
    const auto document = QJsonDocument::fromJson(*column);
    if (!document.isArray()) return reading;
    // Unreadable elements are kept aside so that writing the column back never drops them.
    for (const auto& element : document.array()) {
        if (auto record = Lossy<Feedback>::decode(element, recordFrom); record.value)
            reading.read.push_back(std::move(*record.value));
        else
            reading.unreadable.push_back(fragment(element));
    }
    return reading;
}

std::optional<QByteArray> written(const std::vector<Feedback>& records, const std::optional<QByteArray>& current) {
    QByteArrayList pieces;
    for (const auto& record : records) pieces << encoded(record);
    for (const auto& element : FeedbackColumn::records(current).unreadable) pieces << element;
    if (pieces.isEmpty()) return std::nullopt;
    return "[" + pieces.join(',') + "]";
}

std::optional<QByteArray> recorded(const Feedback& record, const std::optional<QByteArray>& current) {
    std::vector<Feedback> kept;
    for (auto& existing : records(current).read)
        if (existing.signal != record.signal) kept.push_back(std::move(existing));
    kept.push_back(record);
    return written(kept, current);
}

}  // namespace FeedbackColumn

}  // namespace quillora
