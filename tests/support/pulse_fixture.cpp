#include "pulse_fixture.h"

#include "support/child_lifetime.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace quillora::test {

namespace {

std::optional<QByteArray> environmentValue(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
}

void restore(const char* name, const std::optional<QByteArray>& value) {
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

}  // namespace

std::unique_ptr<PulseFixture> PulseFixture::start(QString* problem) {
    std::unique_ptr<PulseFixture> fixture(new PulseFixture());
    if (!fixture->m_folder.isValid()) {
        *problem = QStringLiteral("no temporary folder");
        return nullptr;
    }
    const QString root = fixture->m_folder.path();
    QDir(root).mkpath(QStringLiteral("runtime/pulse"));
    QDir(root).mkpath(QStringLiteral("state"));
    QDir(root).mkpath(QStringLiteral("config"));
    const QString socket = root + QStringLiteral("/runtime/pulse/native");
    fixture->m_fifo = root + QStringLiteral("/runtime/speech.fifo");
    fixture->m_server = QStringLiteral("unix:") + socket;

    const QByteArray script = QStringLiteral(
                                  "load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                  "load-module module-null-sink sink_name=speakers\n"
                                  "load-module module-null-source source_name=quiet "
                                  "description=Quiet\n"
                                  "load-module module-pipe-source source_name=speech file=%2 format=s16le "
                                  "rate=%3 channels=1 source_properties=device.description=Speech\n"
                                  "set-default-source speech\n")
                                  .arg(socket, fixture->m_fifo)
                                  .arg(speechRate)
                                  .toUtf8();
    const QString scriptPath = root + QStringLiteral("/default.pa");
    const QString clientConfig = root + QStringLiteral("/client.conf");
    if (!writeText(scriptPath, script) || !writeText(clientConfig, "autospawn = no\n")) {
        *problem = QStringLiteral("cannot write the daemon's configuration");
        return nullptr;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), root + QStringLiteral("/runtime/pulse"));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), root + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("PULSE_CLIENTCONFIG"), clientConfig);
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    fixture->m_daemon.setProcessEnvironment(environment);
    fixture->m_daemon.setProcessChannelMode(QProcess::MergedChannels);
    fixture->m_daemon.setStandardOutputFile(root + QStringLiteral("/daemon.log"));
    test::endsWithThisProcess(fixture->m_daemon);
    fixture->m_daemon.start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("--system=false"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
         QStringLiteral("--daemonize=no"), QStringLiteral("--use-pid-file=false"), QStringLiteral("--realtime=false"),
         QStringLiteral("--high-priority=false"), QStringLiteral("--log-target=stderr"), QStringLiteral("-F"),
         scriptPath});
    if (!fixture->m_daemon.waitForStarted(5000)) {
        *problem = QStringLiteral("pulseaudio did not start: ") + fixture->m_daemon.errorString();
        return nullptr;
    }

    fixture->m_previousServer = environmentValue("PULSE_SERVER");
    fixture->m_previousClientConfig = environmentValue("PULSE_CLIENTCONFIG");
    qputenv("PULSE_SERVER", fixture->m_server.toUtf8());
    qputenv("PULSE_CLIENTCONFIG", clientConfig.toUtf8());

    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (fixture->m_daemon.state() != QProcess::Running) break;
        if (QFile::exists(socket) && fixture->pactl({QStringLiteral("info")})) return fixture;
        QThread::msleep(50);
    }
    QFile log(root + QStringLiteral("/daemon.log"));
    *problem = QStringLiteral("pulseaudio did not answer: ") +
               (log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(2000)) : QString());
    return nullptr;
}

PulseFixture::~PulseFixture() {
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    restore("PULSE_SERVER", m_previousServer);
    restore("PULSE_CLIENTCONFIG", m_previousClientConfig);
}

bool PulseFixture::pactl(const QStringList& arguments, QString* output) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), m_server);
    environment.insert(QStringLiteral("HOME"), m_folder.path());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    if (output) *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::optional<std::uint32_t> PulseFixture::loadModule(const QString& name, const QStringList& arguments) const {
    QString output;
    if (!pactl(QStringList{QStringLiteral("load-module"), name} + arguments, &output)) return std::nullopt;
    bool ok = false;
    const auto module = output.toUInt(&ok);
    if (!ok) return std::nullopt;
    return module;
}

bool PulseFixture::unloadModule(std::uint32_t module) const {
    return pactl({QStringLiteral("unload-module"), QString::number(module)});
}

std::vector<std::int16_t> PulseFixture::speech(const QString& text) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("speech.wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
    if (!espeak.waitForFinished(20000) || espeak.exitCode() != 0) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // Walk the RIFF chunks to "data".
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.constData() + at + 4, 4);
        if (bytes.mid(at, 4) == "data") {
            const qsizetype length = std::min<qsizetype>(size, bytes.size() - at - 8) / 2;
            std::vector<std::int16_t> samples(static_cast<std::size_t>(length));
            std::memcpy(samples.data(), bytes.constData() + at + 8, samples.size() * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

std::jthread PulseFixture::feed(std::vector<std::int16_t> samples) const {
    return std::jthread([path = m_fifo.toStdString(), samples = std::move(samples)](std::stop_token stop) {
        // The source keeps its end open, so opening for writing doesn't wait.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        constexpr std::size_t chunk = speechRate / 100;  // 10 ms
        auto next = std::chrono::steady_clock::now();
        for (std::size_t at = 0; at < samples.size() && !stop.stop_requested(); at += chunk) {
            const std::size_t count = std::min(chunk, samples.size() - at);
            const auto* bytes = reinterpret_cast<const char*>(samples.data() + at);
            std::size_t left = count * 2;
            while (left > 0 && !stop.stop_requested()) {
                const auto wrote = ::write(fd, bytes, left);
                if (wrote > 0) {
                    bytes += wrote;
                    left -= static_cast<std::size_t>(wrote);
                } else if (wrote < 0 && (errno == EAGAIN || errno == EINTR)) {
                    // A full pipe: the server reads nothing while no one records. Waiting in slices
                    // lets a dropped feed end instead of blocking its owner's join for good.
                    pollfd room{fd, POLLOUT, 0};
                    ::poll(&room, 1, 20);
                } else {
                    break;
                }
            }
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        ::close(fd);
    });
}

}  // namespace quillora::test
