#pragma once

#include "kit/models/model_download.h"
#include "support/https_server_fixture.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

namespace quillora::test {

// Downloads from the test server at `prefix` (a behaviour such as "slow/"), trusting its CA only.
[[nodiscard]] inline ModelDownload::Options trustingDownload(const HttpsServerFixture& server,
                                                             const QString& prefix = {}) {
    ModelDownload::Options options;
    options.settings.serverAddress = server.baseAddress(prefix);
    const auto trust = server.trustingConfiguration();
    options.configuration = [trust] {
        FileDownload::Configuration configuration;
        configuration.ssl = trust;
        return configuration;
    };
    return options;
}

// The test server's CA in PEM, for a child process to trust.
[[nodiscard]] inline QByteArray trustedPem(const HttpsServerFixture& server) {
    QByteArray pem;
    for (const auto& certificate : server.trustingConfiguration().caCertificates()) pem += certificate.toPem();
    return pem;
}

// The child process's side: downloads from `address`, trusting the CA certificates in `pem` only.
[[nodiscard]] inline ModelDownload::Options trustingDownload(const QString& address, const QByteArray& pem) {
    ModelDownload::Options options;
    options.settings.serverAddress = address;
    const auto authorities = QSslCertificate::fromData(pem);
    options.configuration = [authorities] {
        FileDownload::Configuration configuration;
        configuration.ssl = QSslConfiguration::defaultConfiguration();
        configuration.ssl.setCaCertificates(authorities);
        return configuration;
    };
    return options;
}

}  // namespace quillora::test
