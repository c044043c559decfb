#pragma once

#include "foundation/json_writer.h"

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

}  // namespace StoredJSON

}  // namespace quillora
