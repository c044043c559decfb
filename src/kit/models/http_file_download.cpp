#include "kit/models/http_file_download.h"

#include "foundation/uuid_text.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <atomic>
#include <memory>

namespace quillora {

bool ProgressThrottle::admit(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    if (m_reported && now - *m_reported < m_interval) return false;
    m_reported = now;
    return true;
}

namespace {

bool currentNetworkIsMetered() {
    // Only consult a backend the application already loaded; loading one here would block.
    const auto* information = QNetworkInformation::instance();
    return information && information->supports(QNetworkInformation::Feature::Metered) && information->isMetered();
}

bool isHttpLevelError(QNetworkReply::NetworkError error) {
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError) ||
           error == QNetworkReply::ProtocolInvalidOperationError;
}

TransferError transferError(QNetworkReply::NetworkError error, const QString& reason) {
    using Code = TransferError::Code;
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return {Code::cannotConnectToHost, reason};
    case QNetworkReply::HostNotFoundError: return {Code::cannotFindHost, reason};
    case QNetworkReply::TimeoutError: return {Code::timedOut, reason};
    case QNetworkReply::RemoteHostClosedError: return {Code::networkConnectionLost, reason};
    case QNetworkReply::SslHandshakeFailedError: return {Code::secureConnectionFailed, reason};
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return {Code::notConnectedToInternet, reason};
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError: return {Code::badServerResponse, reason};
    default: return {Code::other, reason};
    }
}

}  // namespace

FileDownload::FileDownload(ConfigurationFactory configuration, std::function<void(std::int64_t)> update)
    : m_configuration(std::move(configuration)), m_update(std::move(update)) {}

ModelResult<FileDownload::Downloaded> FileDownload::run(const Request& request, std::stop_token stop) {
    const Configuration configuration = m_configuration ? m_configuration() : Configuration{};
    if (stop.stop_requested()) return std::unexpected(TransferError{TransferError::Code::cancelled, {}});
    if (!request.url.isValid() || request.url.scheme().isEmpty()) {
        return std::unexpected(TransferError{TransferError::Code::badURL, {}});
    }
    if (!request.allowMetered && (configuration.isMetered ? configuration.isMetered() : currentNetworkIsMetered())) {
        return std::unexpected(TransferError{TransferError::Code::dataNotAllowed, {}});
    }

    const QString folder = configuration.temporaryFolder.isEmpty() ? QDir::tempPath() : configuration.temporaryFolder;
    const QString destination = QDir(folder).filePath(uuidText(newUuid()));
    QFile out(destination);
    // Only the owner reads what lies under the data root.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return std::unexpected(FileError{FileError::Code::writeUnknown, out.errorString()});
    }

    QSslConfiguration ssl = configuration.ssl;
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QNetworkRequest networkRequest(request.url);
    networkRequest.setSslConfiguration(ssl);
    networkRequest.setTransferTimeout(int(configuration.idleTimeout.value_or(request.idleTimeout).count()));

    QNetworkAccessManager manager;
    manager.setAutoDeleteReplies(false);
    std::unique_ptr<QNetworkReply> reply(manager.get(networkRequest));

    std::int64_t written = 0;
    QString writeError;
    bool exceeded = false;
    std::atomic<bool> cancelled = false;
    QEventLoop loop;
    const auto drain = [&] {
        if (!reply->isOpen()) return;
        QByteArray data = reply->readAll();
        if (data.isEmpty() || !writeError.isEmpty() || exceeded) return;
        if (request.sizeLimit && written + data.size() > *request.sizeLimit) {
            exceeded = true;
            data.truncate(qsizetype(*request.sizeLimit - written));
            reply->abort();
        }
        if (out.write(data) != data.size()) {
            writeError = out.errorString();
            reply->abort();
            return;
        }
        written += data.size();
        if (m_update && m_throttle.admit(ProgressThrottle::Clock::now())) m_update(written);
    };
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);

    // Qt's reader gives no hold on the size of the headers while they arrive, so their time is held
    // short instead; after them the body must keep a floor rate.
    QString tooSlow;
    const auto giveUp = [&](const QString& reason) {
        if (!tooSlow.isEmpty() || reply->isFinished()) return;
        tooSlow = reason;
        reply->abort();
    };
    QTimer headerTimer;
    headerTimer.setSingleShot(true);
    headerTimer.setInterval(configuration.headerTimeout.value_or(request.headerTimeout));
    QObject::connect(&headerTimer, &QTimer::timeout, &loop,
                     [&] { giveUp(QStringLiteral("The server didn’t finish its response headers in time.")); });
    // Counted from each request on the wire, so a slow connection or handshake is not held against it.
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &loop, [&] { headerTimer.start(); });
    QTimer floorTimer;
    floorTimer.setInterval(configuration.floorWindow.value_or(request.floorWindow));
    std::int64_t windowStart = 0;
    QObject::connect(&floorTimer, &QTimer::timeout, &loop, [&] {
        drain();
        if (written - windowStart < request.floorBytes)
            giveUp(QStringLiteral("The server sent too little for too long."));
        windowStart = written;
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        // Redirects have headers of their own; the body that counts comes with the final ones.
        if (reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) return;
        headerTimer.stop();
        if (!floorTimer.isActive()) {
            windowStart = written;
            floorTimer.start();
        }
    });

    {
        QNetworkReply* target = reply.get();
        std::stop_callback onStop(stop, [&cancelled, target] {
            cancelled = true;
            QMetaObject::invokeMethod(target, &QNetworkReply::abort, Qt::QueuedConnection);
        });
        if (!reply->isFinished()) loop.exec();
    }
    drain();
    // The last bytes reach the disk only here; a full disk must not pass for a short file.
    if (writeError.isEmpty() && !out.flush()) writeError = out.errorString();
    out.close();

    const auto fail = [&](ModelError error) -> ModelResult<Downloaded> {
        QFile::remove(destination);
        return std::unexpected(std::move(error));
    };
    if (!writeError.isEmpty()) return fail(FileError{FileError::Code::writeUnknown, writeError});
    if (cancelled || stop.stop_requested()) return fail(TransferError{TransferError::Code::cancelled, {}});

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (exceeded) {
        HttpResponse response;
        if (status.isValid()) response.status = status.toInt();
        return Downloaded{destination, response, true};
    }
    const QNetworkReply::NetworkError error = reply->error();
    if (!tooSlow.isEmpty()) return fail(TransferError{TransferError::Code::timedOut, tooSlow});
    if (error != QNetworkReply::NoError && !(isHttpLevelError(error) && status.isValid())) {
        // The idle time-out aborts the reply, which Qt reports as a cancellation.
        if (error == QNetworkReply::OperationCanceledError)
            return fail(TransferError{TransferError::Code::timedOut, reply->errorString()});
        return fail(transferError(error, reply->errorString()));
    }
    HttpResponse response;
    if (status.isValid()) response.status = status.toInt();
    return Downloaded{destination, response};
}

}  // namespace quillora
