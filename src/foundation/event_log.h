#pragma once

#include "foundation/concurrency.h"
#include "foundation/json_writer.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QVariantMap>

#include <cstdint>

namespace quillora {

// The local, append-only diary of what the application did: one JSON object per line in
// "events.jsonl", rotated to "events-previous.jsonl" once it has grown past `maxBytes`, plus the
// work marker "in-progress.json" that exists only while marked work runs, so work cut short by a
// crash is reported at the next launch.
//
// Safe to call from any thread. Encoding, the time stamp, the footprint and the thermal state are
// taken on the caller's thread; only file work runs on the log's own serial queue. No operation
// reports or logs a failure: every file step is tried on its own.
class EventLog {
public:
    using Fields = JsonValue::Object;

    // 20 MiB, the application's cap.
    static constexpr std::int64_t standardMaxBytes = 20 * 1024 * 1024;

    // Touches nothing on disk; the folder is created with the first line or marker.
    EventLog(QString directory, const QString& subsystem, std::int64_t maxBytes = standardMaxBytes);
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    [[nodiscard]] const QString& directory() const { return m_directory; }
    [[nodiscard]] const QString& file() const { return m_file; }

    // Queues one line; returns at once. Caller fields win over the standard ones on a clash. A
    // record that cannot be encoded (a non-finite number) is dropped.
    void record(const QString& event, const Fields& fields = {});

    // Writes the marker after everything queued before it, and returns once it is written.
    void beginWork(const Fields& fields);
    // Queues the marker's removal; returns at once.
    void endWork();

    // Records "launch", then turns a marker left by the previous run into "unfinishedWork".
    // `bundleInfo` holds the application's "version" and "build"; a missing or non-text value
    // reads "?".
    void logLaunch(const QVariantMap& bundleInfo);

    // Deletes the folder with all its files once everything queued before has run.
    void clear();
    // Returns when everything queued before it has run.
    void flush();

    // "words", "wordsPerSecond", "endsWithPunctuation" and "suspectedTruncation" of a transcript.
    [[nodiscard]] static Fields completeness(const QString& text, double audioSeconds);

    // The process's resident memory in MiB (from /proc/self/statm); 0 when it cannot be read.
    [[nodiscard]] static double footprintMB();
    // "nominal", "fair", "serious" or "critical", from the thermal zones under `sysfsThermal`;
    // "nominal" when none can be read.
    [[nodiscard]] static QString thermal(const QString& sysfsThermal = QStringLiteral("/sys/class/thermal"));

private:
    void append(const QByteArray& line);

    QString m_directory;
    QString m_file;
    QString m_previous;
    QString m_inProgress;
    QByteArray m_categoryName;
    QLoggingCategory m_logger;
    std::int64_t m_maxBytes;
    // Last, so it is joined (finishing queued lines) before the fields its jobs use go away.
    SerialExecutor m_queue;
};

}  // namespace quillora
