#pragma once

#include "app/models/update_checking.h"
#include "foundation/settings_catalogue.h"
#include "kit/common/links.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace quillora {

class Defaults;

// The direct-download edition's updater. It asks the update feed for the newest version, sending
// nothing but its own version, and tells of a newer one: a scheduled check as a gentle reminder,
// a check the user asked for with every outcome. It never downloads or runs anything; the
// release page opens in the browser. Main thread only.
class DirectDownloadUpdates final : public QObject, public UpdateChecking {
    Q_OBJECT
    Q_PROPERTY(bool automaticallyChecks READ automaticallyChecks WRITE setAutomaticallyChecks NOTIFY
                   automaticallyChecksChanged)

public:
    static inline const QString& automaticKey = Settings::Updates::automaticallyChecks.key;
    static constexpr std::chrono::hours interval{24};
    static constexpr qint64 largestFeed = 65'536;

    struct Options {
        QUrl feed = Links::updateFeed();
        QString version = QCoreApplication::applicationVersion();
        // The request's TLS settings; the system's when empty.
        std::function<QSslConfiguration()> tls;
        // Opens a release page; the desktop's default handler when empty.
        std::function<bool(const QUrl&)> open;
        // The wall clock of the schedule.
        std::function<QDateTime()> now;
        // From launch to the first scheduled check.
        std::chrono::milliseconds firstCheck = std::chrono::seconds(30);
    };

    struct Release {
        QString version;
        QUrl page;
        friend bool operator==(const Release&, const Release&) = default;
    };

    // Starts the updater: its scheduled checks begin `firstCheck` after this.
    explicit DirectDownloadUpdates(Defaults& settings, QObject* parent = nullptr);
    DirectDownloadUpdates(Defaults& settings, Options options, QObject* parent = nullptr);
    ~DirectDownloadUpdates() override;

    [[nodiscard]] bool automaticallyChecks() const override { return m_automaticallyChecks; }
    // Written to the updater's setting on every assignment; observers hear of changes only.
    void setAutomaticallyChecks(bool on) override;
    Q_INVOKABLE void checkForUpdates() override;
    // The scheduled check: when automatic checks are on and the last one is a day old.
    void checkIfDue();
    [[nodiscard]] bool checking() const { return m_reply != nullptr; }

    // Opens an https page; an http address or one naming a file to run opens nothing.
    Q_INVOKABLE bool openReleasePage(const QUrl& page);
    [[nodiscard]] static bool isSafePage(const QUrl& page);
    // {"version": "1.2.0", "page": "https://…"}; none for anything else.
    [[nodiscard]] static std::optional<Release> parseFeed(const QByteArray& bytes);
    // Dotted numbers compared part by part; "1.2" equals "1.2.0".
    [[nodiscard]] static bool isNewer(const QString& candidate, const QString& current);

Q_SIGNALS:
    void automaticallyChecksChanged();
    // A newer version. `asked` is false for a scheduled check, which the shell shows as a tray message.
    void found(const QString& version, const QUrl& page, bool asked);
    // The outcomes only a check the user asked for reports.
    void upToDate();
    void failed(const QString& message);

private:
    void start(bool asked);
    void finish(QNetworkReply* reply);
    [[nodiscard]] QDateTime now() const;

    Defaults& m_settings;
    Options m_options;
    bool m_automaticallyChecks = true;
    bool m_asked = false;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    QTimer m_schedule;
};

}  // namespace quillora
