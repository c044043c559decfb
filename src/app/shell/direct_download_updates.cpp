#include "app/shell/direct_download_updates.h"

#include "foundation/defaults.h"
#include "foundation/diagnostics.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

namespace quillora {

namespace {

QList<int> versionParts(const QString& version) {
    QList<int> parts;
    for (const QString& part : version.split(u'.')) parts.append(part.toInt());
    while (parts.size() > 1 && parts.last() == 0) parts.removeLast();
    return parts;
}

bool isVersion(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^\\d{1,6}(\\.\\d{1,6}){0,3}$"));
    return form.match(text).hasMatch();
}

}  // namespace

DirectDownloadUpdates::DirectDownloadUpdates(Defaults& settings, QObject* parent)
    : DirectDownloadUpdates(settings, Options(), parent) {}

DirectDownloadUpdates::DirectDownloadUpdates(Defaults& settings, Options options, QObject* parent)
    : QObject(parent), m_settings(settings), m_options(std::move(options)) {
    m_automaticallyChecks = m_settings.read(Settings::Updates::automaticallyChecks);
    m_schedule.setInterval(std::chrono::hours(1));
    connect(&m_schedule, &QTimer::timeout, this, &DirectDownloadUpdates::checkIfDue);
    QTimer::singleShot(m_options.firstCheck, this, [this] {
        checkIfDue();
        m_schedule.start();
    });
}

DirectDownloadUpdates::~DirectDownloadUpdates() {
    if (m_reply) m_reply->abort();
}

void DirectDownloadUpdates::setAutomaticallyChecks(bool on) {
    const bool changed = on != m_automaticallyChecks;
    m_automaticallyChecks = on;
    m_settings.write(Settings::Updates::automaticallyChecks, on);
    if (changed) Q_EMIT automaticallyChecksChanged();
}

void DirectDownloadUpdates::checkForUpdates() { start(true); }

void DirectDownloadUpdates::checkIfDue() {
    if (!m_automaticallyChecks || m_reply) return;
    const auto last = m_settings.stored(Settings::Updates::lastCheck);
    const QDateTime current = now();
    // A last check in the future means the clock was set back: check again.
    if (last && *last <= current && last->secsTo(current) < std::chrono::seconds(interval).count()) return;
    start(false);
}

void DirectDownloadUpdates::start(bool asked) {
    // A check the user asks for while a scheduled one runs takes over its answer.
    m_asked = m_asked || asked;
    if (m_reply) return;
    if (m_options.feed.scheme() != QStringLiteral("https")) {
        if (std::exchange(m_asked, false)) Q_EMIT failed(QStringLiteral("Quillora couldn’t check for updates."));
        return;
    }
    QUrl address = m_options.feed;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("version"), m_options.version);
    address.setQuery(query);
    QNetworkRequest request(address);
    // Nothing but the version: no language, system or product details in the headers.
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Quillora"));
    request.setRawHeader("Accept-Language", "*");
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(15'000);
    if (m_options.tls) request.setSslConfiguration(m_options.tls());
    m_settings.write(Settings::Updates::lastCheck, now());
    QNetworkReply* reply = m_network.get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > largestFeed) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void DirectDownloadUpdates::finish(QNetworkReply* reply) {
    reply->deleteLater();
    m_reply = nullptr;
    const bool asked = std::exchange(m_asked, false);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        qCWarning(Diagnostics::lifecycle()) << "The update check failed:" << reply->errorString();
        if (asked) Q_EMIT failed(QStringLiteral("Quillora couldn’t reach the update server."));
        return;
    }
    const auto release = parseFeed(reply->read(largestFeed + 1));
    if (!release) {
        qCWarning(Diagnostics::lifecycle()) << "The update feed couldn’t be read";
        if (asked) Q_EMIT failed(QStringLiteral("Quillora couldn’t read the update server’s answer."));
        return;
    }
    if (isNewer(release->version, m_options.version)) {
        Q_EMIT found(release->version, release->page, asked);
    } else if (asked) {
        Q_EMIT upToDate();
    }
}

bool DirectDownloadUpdates::openReleasePage(const QUrl& page) {
    if (!isSafePage(page)) {
        qCWarning(Diagnostics::lifecycle()) << "A release page that isn’t a secure web page was not opened";
        return false;
    }
    return m_options.open ? m_options.open(page) : QDesktopServices::openUrl(page);
}

bool DirectDownloadUpdates::isSafePage(const QUrl& page) {
    if (!page.isValid() || page.scheme() != QStringLiteral("https") || page.host().isEmpty()) return false;
    // A page, not a file the browser would hand to a package manager or run.
    static const QStringList runnable{"appimage", "deb",        "rpm",  "run", "sh", "bin", "exe",    "msi",
                                      "flatpak",  "flatpakref", "snap", "py",  "pl", "jar", "desktop"};
    const QString suffix = QFileInfo(page.path()).suffix().toLower();
    return !runnable.contains(suffix);
}

std::optional<DirectDownloadUpdates::Release> DirectDownloadUpdates::parseFeed(const QByteArray& bytes) {
    if (bytes.size() > largestFeed) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QString version = object.value(QStringLiteral("version")).toString();
    const QUrl page(object.value(QStringLiteral("page")).toString(), QUrl::StrictMode);
    if (!isVersion(version) || !page.isValid()) return std::nullopt;
    return Release{version, page};
}

bool DirectDownloadUpdates::isNewer(const QString& candidate, const QString& current) {
    if (!isVersion(candidate)) return false;
    if (!isVersion(current)) return true;
    return versionParts(candidate) > versionParts(current);
}

QDateTime DirectDownloadUpdates::now() const {
    return m_options.now ? m_options.now() : QDateTime::currentDateTimeUtc();
}

}  // namespace quillora
