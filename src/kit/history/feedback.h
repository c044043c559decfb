#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace quillora {

// One correction the user made to what the system did with a dictation.
struct Feedback {
    enum class Signal { contextsChanged, chosenByHand, retriedInLanguage, usedOriginal, edited };

    Signal signal = Signal::edited;
    QString did;
    QString wanted;
    // Seconds since 1 January 2001 00:00:00 UTC, the stored form of the record's time.
    double at = 0;

    friend bool operator==(const Feedback&, const Feedback&) = default;

    [[nodiscard]] static double secondsSinceReference(const QDateTime& time);
    [[nodiscard]] QDateTime time() const;

    [[nodiscard]] static QString label(Signal signal);
    [[nodiscard]] static QString rawValue(Signal signal);
    [[nodiscard]] static std::optional<Signal> signalFrom(const QString& raw);

    // A retry in `language` after `previous`, both language codes.
    [[nodiscard]] static Feedback retried(const QString& language, const QString& previous, double at);
    // For a retry record, the languages read leniently (older rows hold English names).
    [[nodiscard]] std::optional<std::pair<QString, QString>> languages() const;
};

// The `feedback` column: a JSON array of records. Reading is lenient element by element, and every
// write keeps the elements it could not read after the readable records.
namespace FeedbackColumn {

struct Reading {
    std::vector<Feedback> read;
    std::vector<QByteArray> unreadable;
};

[[nodiscard]] Reading records(const std::optional<QByteArray>& column);
// The column holding `records` and the current column's unreadable elements; nothing when both are empty.
[[nodiscard]] std::optional<QByteArray> written(const std::vector<Feedback>& records,
                                                const std::optional<QByteArray>& current);
// The column after recording `record` under the one-record-per-signal rule.
[[nodiscard]] std::optional<QByteArray> recorded(const Feedback& record, const std::optional<QByteArray>& current);

}  // namespace FeedbackColumn

}  // namespace quillora
