/*
 * Brings up a local HTTPS server in the constructor: openssl makes a CA and a server certificate
 * signed by it, then a Python process serves a temporary folder and prints its port. Each step
 * needs the files of the one before; the first to fail puts its reason in `m_error` and leaves the
 * port at 0. Clients need `trustingConfiguration`, since the CA is made afresh for each fixture.
 */
#include "support/https_server_fixture.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>

namespace quillora::test {

bool HttpsServerFixture::run(const QStringList& arguments) {
    QProcess process;
    // The relative file names in the arguments are read and written in this folder.
    process.setWorkingDirectory(m_keys.path());
    process.start(QStringLiteral("openssl"), arguments);
    // The wait also fails when openssl cannot be started. The exit code means something only after
    // a normal exit, so that is checked first.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2")
                      .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAllStandardError()));
        return false;
    }
    return true;
}

HttpsServerFixture::HttpsServerFixture(const QString& script) {
    const QString ec = QStringLiteral("ec");
    const QString curve = QStringLiteral("ec_paramgen_curve:prime256v1");
    {
        // The block closes the file, so its text is on disk before openssl reads it.
        QFile extensions(QDir(m_keys.path()).filePath(QStringLiteral("server.ext")));
        if (!extensions.open(QIODevice::WriteOnly)) {
            m_error = QStringLiteral("cannot write the certificate extensions");
            return;
        }
        // Clients check the address they connect to against this name, so it must match the host
        // in `baseAddress`.
        extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    }
    // `&&` stops at the first failure, keeping its message. `-nodes` leaves the keys without a
    // passphrase, so nothing prompts.
    const bool made = run({"req", "-x509", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", "ca.key", "-out",
                           "ca.pem", "-days", "2", "-subj", "/CN=Quillora Test CA", "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
                      run({"req", "-new", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", "server.key", "-out",
                           "server.csr", "-subj", "/CN=127.0.0.1"}) &&
                      run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                           "-out", "server.pem", "-days", "2", "-extfile", "server.ext"});
    if (!made) return;
    m_ca = QSslCertificate::fromPath(QDir(m_keys.path()).filePath(QStringLiteral("ca.pem")));

    // The system interpreter first: a version manager's shim on PATH can take seconds to start.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty()) python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        m_error = QStringLiteral("python3 is not installed");
        return;
    }
    m_server = std::make_unique<QProcess>();
    // Server errors show in the test's output, while standard output stays readable for the port.
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server->start(python, {script, QStringLiteral("--root"), m_files.path(), QStringLiteral("--cert"),
                             QDir(m_keys.path()).filePath(QStringLiteral("server.pem")), QStringLiteral("--key"),
                             QDir(m_keys.path()).filePath(QStringLiteral("server.key"))});
    if (!m_server->waitForStarted(10000)) {
        m_error = QStringLiteral("the server did not start");
        return;
    }
    // A read may bring only part of the line, so this waits for a whole one.
    while (!m_server->canReadLine()) {
        if (!m_server->waitForReadyRead(30000)) {
            m_error = QStringLiteral("the server did not announce its port");
            return;
        }
    }
    // Text that is not a number becomes 0, which counts as not running.
    m_port = quint16(m_server->readLine().trimmed().toUInt());
    if (m_port == 0) m_error = QStringLiteral("the server announced no port");
}

HttpsServerFixture::~HttpsServerFixture() {
    if (m_server && m_server->state() != QProcess::NotRunning) {
        m_server->kill();
        // Waits for the process to end before the members, with the folders it serves, are
        // destroyed.
        m_server->waitForFinished(5000);
    }
}

QString HttpsServerFixture::baseAddress(const QString& prefix) const {
    return QStringLiteral("https://127.0.0.1:%1/").arg(m_port) + prefix;
}

QSslConfiguration HttpsServerFixture::trustingConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the system's authorities rather than adding to them.
    configuration.setCaCertificates(m_ca);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

QString HttpsServerFixture::refusedAddress() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // The system picked this free port; it has to be read before closing, which forgets it.
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1/").arg(port);
}

}  // namespace quillora::test
