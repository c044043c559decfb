#include "kit/common/stored_json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>

namespace quillora::StoredJSON {

QString string(const JsonValue& value) {
    const QByteArray bytes = writeJson(value, {.keyOrder = JsonWriteOptions::KeyOrder::sorted, .escapeSlashes = true});
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError()) return QStringLiteral("");
    return text;
}

std::optional<QJsonObject> object(const QString& text) {
    if (!text.startsWith(u'{')) return std::nullopt;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

}  // namespace quillora::StoredJSON
