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

// The host as the text writes it: Qt decodes escapes and maps look-alike letters in hosts
// ("dict%61te", full-width letters), which must not make a link of this application.
QString writtenHost(const QString& text) {
    // The authority follows the scheme's colon at once; a "//" later on is no host.
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0 || !QStringView(text).mid(colon + 1).startsWith(u"//")) return {};
    QStringView authority = QStringView(text).mid(colon + 3);
    for (qsizetype i = 0; i < authority.size(); ++i) {
        if (authority[i] == u'/' || authority[i] == u'?' || authority[i] == u'#') {
            authority = authority.left(i);
            break;
        }
    }
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) authority = authority.mid(at + 1);
    if (authority.startsWith(u'[')) return {};
    if (const qsizetype port = authority.indexOf(u':'); port >= 0) authority = authority.left(port);
    return authority.toString();
}

}  // namespace

std::optional<IntentLink> IntentLink::fromUrl(const QString& text) {
    const QUrl url(text);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("quillora")) return std::nullopt;
    const QString host = writtenHost(text).toLower();
    if (host.isEmpty()) return std::nullopt;
    if (host == QLatin1String("stop")) return stop();
    if (host == QLatin1String("cancel")) return cancel();
    if (host != QLatin1String("dictate")) return std::nullopt;
    const QList<std::pair<QString, QString>> items =
        url.hasQuery() ? QUrlQuery(url).queryItems(QUrl::FullyDecoded) : QList<std::pair<QString, QString>>{};
    return dictate(itemValue(items, QStringLiteral("language")), itemValue(items, QStringLiteral("context")));
}

}  // namespace quillora
