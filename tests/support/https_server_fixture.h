#pragma once

#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace quillora::test {

// A real HTTPS server on 127.0.0.1 with a certificate from a test CA made at start-up with
// openssl. `script` is the server program (tests/kit/data/https_file_server.py); it serves the
// files under `root()`. Stopped when the fixture goes.
class HttpsServerFixture {
public:
    explicit HttpsServerFixture(const QString& script);
    ~HttpsServerFixture();
    HttpsServerFixture(const HttpsServerFixture&) = delete;
    HttpsServerFixture& operator=(const HttpsServerFixture&) = delete;

    [[nodiscard]] bool isRunning() const { return m_port != 0; }
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] QString root() const { return m_files.path(); }
    // "https://127.0.0.1:<port>/" followed by a behaviour prefix such as "slow/".
    [[nodiscard]] QString baseAddress(const QString& prefix = {}) const;
    // A TLS configuration that trusts the test CA only.
    [[nodiscard]] QSslConfiguration trustingConfiguration() const;
    // An address on 127.0.0.1 where nothing listens.
    [[nodiscard]] static QString refusedAddress();

private:
    bool run(const QStringList& arguments);

    QTemporaryDir m_keys;
    QTemporaryDir m_files;
    std::unique_ptr<QProcess> m_server;
    QList<QSslCertificate> m_ca;
    quint16 m_port = 0;
    QString m_error;
};

}  // namespace quillora::test
