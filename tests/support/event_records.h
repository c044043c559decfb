#pragma once

#include "foundation/event_log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace quillora::test {

// The log's records of one event, in the order written, once what is queued has been written.
inline QList<QJsonObject> eventRecords(EventLog& log, const QString& event) {
    log.flush();
    QList<QJsonObject> found;
    QFile file(log.file());
    if (!file.open(QIODevice::ReadOnly)) return found;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.value(QStringLiteral("event")).toString() == event) found << record;
    }
    return found;
}

}  // namespace quillora::test
