#pragma once

#include <QString>
#include <QUuid>

namespace quillora {

// Ids are written upper-case with hyphens everywhere: file names, stored records, logs.
[[nodiscard]] inline QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

[[nodiscard]] inline QUuid newUuid() { return QUuid::createUuid(); }

}  // namespace quillora
