#pragma once

#include "foundation/json_writer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace quillora {

// The JSON text kept in the history's text columns: compact, keys sorted, slashes escaped.
namespace StoredJSON {

// The stored text of a value; "" when it cannot be written as UTF-8.
[[nodiscard]] QString string(const JsonValue& value);

// The object held in a stored text, or nothing: text that does not begin with "{" is never JSON here.
[[nodiscard]] std::optional<QJsonObject> object(const QString& text);

// The first `limit` elements of the JSON array in `json`, each read on its own, so a long array
// costs only the part read and an element that cannot be read costs only itself (it is left out).
// Nothing when the text is no array.
[[nodiscard]] std::optional<QJsonArray> firstElements(const QByteArray& json, qsizetype limit);

}  // namespace StoredJSON

}  // namespace quillora
