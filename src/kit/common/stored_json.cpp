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

std::optional<QJsonArray> firstElements(const QByteArray& json, qsizetype limit) {
    const qsizetype size = json.size();
    qsizetype at = 0;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (at < size && isBlank(json[at])) ++at;
    if (at >= size || json[at] != '[') return std::nullopt;
    ++at;
    QJsonArray elements;
    while (at < size && elements.size() < limit) {
        // One element runs to the next comma or bracket outside strings and nested values.
        const qsizetype start = at;
        int depth = 0;
        bool inString = false;
        for (; at < size; ++at) {
            const char c = json[at];
            if (inString) {
                if (c == '\\')
                    ++at;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                if (depth == 0) break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        const QByteArray element = json.mid(start, at - start).trimmed();
        if (!element.isEmpty()) {
            const QJsonDocument document = QJsonDocument::fromJson('[' + element + ']');
            if (document.isArray() && document.array().size() == 1) elements.append(document.array().first());
        }
        if (at >= size || json[at] == ']') break;
        ++at;
    }
    return elements;
}

}  // namespace quillora::StoredJSON
