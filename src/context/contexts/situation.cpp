#include "context/contexts/situation.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace quillora {

namespace {

// An absent or null key reads as none; a present value must be a string.
bool optionalString(const QJsonObject& object, const QString& key, std::optional<QString>& out) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString()) return false;
    out = value.toString();
    return true;
}

}  // namespace

std::optional<Situation> Situation::fromJSON(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue bundleID = object.value(QStringLiteral("bundleID"));
    const QJsonValue title = object.value(QStringLiteral("title"));
    if (!bundleID.isString() || !title.isString()) return std::nullopt;

    Situation situation;
    situation.bundleID = bundleID.toString();
    situation.title = title.toString();

    std::optional<QString> address;
    if (!optionalString(object, QStringLiteral("address"), address)) return std::nullopt;
    if (address) {
        // Strict parsing, so a text with spaces or stray characters is no address at all.
        const QUrl url(*address, QUrl::StrictMode);
        if (address->isEmpty() || !url.isValid()) return std::nullopt;
        situation.address = url;
    }
    if (!optionalString(object, QStringLiteral("shownProject"), situation.shownProject)) return std::nullopt;
    return situation;
}

}  // namespace quillora
