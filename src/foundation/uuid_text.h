#pragma once

#include <QString>
#include <QUuid>

namespace quillora {

// Ids are written upper-case with hyphens everywhere: file names, stored records, logs.
[[nodiscard]] inline QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

[[nodiscard]] inline QUuid newUuid() { return QUuid::createUuid(); }

// Whether `text` is an id exactly as this application writes one: what it names a file by.
[[nodiscard]] inline bool isUuidText(const QString& text) {
    const QUuid id(text);
    return !id.isNull() && uuidText(id) == text;
}

}  // namespace quillora
