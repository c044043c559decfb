#include "kit/common/links.h"

namespace quillora::Links {

const QUrl& website() {
    static const QUrl url(QStringLiteral("https://travun.app/quillora/"), QUrl::StrictMode);
    return url;
}

const QUrl& privacy() {
    static const QUrl url(QStringLiteral("https://travun.app/quillora/privacy/"), QUrl::StrictMode);
    return url;
}

const QUrl& releases() {
    static const QUrl url(QStringLiteral("https://travun.app/quillora/releases/"), QUrl::StrictMode);
    return url;
}

const QUrl& support() {
    static const QUrl url(QStringLiteral("mailto:support@travun.app"), QUrl::StrictMode);
    return url;
}

const QUrl& updateFeed() {
    static const QUrl url(QStringLiteral("https://travun.app/quillora/linux/latest.json"), QUrl::StrictMode);
    return url;
}

}  // namespace quillora::Links
