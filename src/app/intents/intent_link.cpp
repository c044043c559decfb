#include "app/intents/intent_link.h"

#include <QUrlQuery>

namespace quillora {

namespace {

// The first item named exactly `name`; an empty value counts as none, and later items with the
// same name are never consulted.
std::optional<QString> itemValue(const QList<std::pair<QString, QString>>& items, const QString& name) {
    for (const auto& [key, value] : items) {
        if (key != name) continue;
        if (value.isEmpty()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<IntentLink> IntentLink::fromUrl(const QUrl& url) {
    if (url.scheme().toLower() != QLatin1String("quillora")) return std::nullopt;
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty()) return std::nullopt;
    if (host == QLatin1String("stop")) return stop();
    if (host == QLatin1String("cancel")) return cancel();
    if (host != QLatin1String("dictate")) return std::nullopt;
    const QList<std::pair<QString, QString>> items =
        url.hasQuery() ? QUrlQuery(url).queryItems(QUrl::FullyDecoded) : QList<std::pair<QString, QString>>{};
    return dictate(itemValue(items, QStringLiteral("language")), itemValue(items, QStringLiteral("context")));
}

}  // namespace quillora
