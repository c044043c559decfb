#include "support/accessibility_fixture.h"

#include "support/child_lifetime.h"
#include "support/xvfb_fixture.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcessEnvironment>
#include <QThread>
#include <QUuid>

#include <sys/stat.h>

namespace quillora::test {

namespace {

constexpr int startTimeoutMs = 10000;

bool waitFor(const std::function<bool()>& done, int timeoutMs = startTimeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

QDBusConnection connectTo(const QString& address) {
    return QDBusConnection::connectToBus(address, QStringLiteral("fixture-") + QUuid::createUuid().toString());
}

}  // namespace

AccessibilityFixture::AccessibilityFixture() { m_running = start(); }

AccessibilityFixture::~AccessibilityFixture() {
    for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
        (*it)->terminate();
        if (!(*it)->waitForFinished(2000)) {
            (*it)->kill();
            (*it)->waitForFinished(2000);
        }
    }
    m_processes.clear();
    if (m_connection) {
        xcb_delete_property(m_connection, m_root, atom("_NET_ACTIVE_WINDOW"));
        xcb_delete_property(m_connection, m_root, atom("_NET_CLIENT_LIST"));
        xcb_flush(m_connection);
        xcb_disconnect(m_connection);
    }
    if (m_previousDataHome.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", m_previousDataHome);
    }
}

QStringList AccessibilityFixture::environment() const {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("QT_ACCESSIBILITY"));
    return env.toStringList();
}

QProcess* AccessibilityFixture::spawn(const QString& program, const QStringList& arguments,
                                      const QStringList& extraEnvironment) {
    auto process = std::make_unique<QProcess>();
    process->setEnvironment(environment() + extraEnvironment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardErrorFile(QProcess::nullDevice());
    test::endsWithThisProcess(*process);
    process->start(program, arguments);
    if (!process->waitForStarted(startTimeoutMs)) return nullptr;
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

bool AccessibilityFixture::start() {
    m_display = qEnvironmentVariable("DISPLAY");
    if (m_display.isEmpty()) {
        m_xvfb = std::make_unique<XvfbFixture>();
        if (!m_xvfb->isRunning()) return false;
        m_display = m_xvfb->display();
    }
    if (!m_runtime.isValid() || !m_data.isValid()) return false;
    ::chmod(m_runtime.path().toLocal8Bit().constData(), 0700);
    QDir(m_data.path()).mkpath(QStringLiteral("applications"));
    m_previousDataHome = qgetenv("XDG_DATA_HOME");
    if (!qEnvironmentVariableIsSet("XDG_DATA_HOME")) m_previousDataHome = QByteArray();
    qputenv("XDG_DATA_HOME", m_data.path().toLocal8Bit());

    auto* daemon = spawn(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                         QStringLiteral("--print-address=1")});
    if (!daemon || !daemon->waitForReadyRead(startTimeoutMs)) return false;
    m_sessionAddress = QString::fromUtf8(daemon->readLine()).trimmed();
    if (m_sessionAddress.isEmpty()) return false;

    if (!spawn(QStringLiteral("/usr/libexec/at-spi-bus-launcher"), {QStringLiteral("--launch-immediately")}))
        return false;
    auto session = connectTo(m_sessionAddress);
    if (!waitFor([&] { return session.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value(); }))
        return false;
    if (!setAccessibilityEnabled(true)) return false;
    bool addressed = waitFor([&] {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                   QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        QDBusReply<QString> reply = session.call(call, QDBus::Block, 1000);
        if (reply.isValid()) m_accessibilityAddress = reply.value();
        return !m_accessibilityAddress.isEmpty();
    });
    QDBusConnection::disconnectFromBus(session.name());
    if (!addressed) return false;

    if (!spawn(QStringLiteral("/usr/libexec/at-spi2-registryd"), {QStringLiteral("--use-gnome-session")},
               {QStringLiteral("AT_SPI_BUS_ADDRESS=") + m_accessibilityAddress}))
        return false;
    auto accessibility = connectTo(m_accessibilityAddress);
    const bool registry = waitFor([&] {
        return accessibility.interface()->isServiceRegistered(QStringLiteral("org.a11y.atspi.Registry")).value();
    });
    QDBusConnection::disconnectFromBus(accessibility.name());
    if (!registry) return false;

    m_connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) return false;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    setClientList();
    return true;
}

bool AccessibilityFixture::setAccessibilityEnabled(bool enabled) {
    auto session = connectTo(m_sessionAddress);
    auto call =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
         << QVariant::fromValue(QDBusVariant(enabled));
    const auto reply = session.call(call, QDBus::Block, 2000);
    QDBusConnection::disconnectFromBus(session.name());
    return reply.type() == QDBusMessage::ReplyMessage;
}

xcb_atom_t AccessibilityFixture::atom(const char* name) {
    auto* reply =
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

void AccessibilityFixture::setClientList() {
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                        uint32_t(m_clients.size()), m_clients.data());
}

void AccessibilityFixture::activate(xcb_window_t window) {
    if (!m_connection) return;
    if (std::find(m_clients.begin(), m_clients.end(), window) == m_clients.end()) {
        m_clients.push_back(window);
        setClientList();
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1,
                        &window);
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void AccessibilityFixture::forget(xcb_window_t window) {
    if (!m_connection) return;
    std::erase(m_clients, window);
    setClientList();
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

xcb_window_t AccessibilityFixture::createWindow(qint64 pid, const QByteArray& wmClass) {
    const auto window = xcb_generate_id(m_connection);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const auto pid32 = uint32_t(pid);
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid32);
    const QByteArray classes = wmClass + '\0' + wmClass + '\0';
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(classes.size()), classes.constData());
    xcb_map_window(m_connection, window);
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return window;
}

void AccessibilityFixture::writeDesktopEntry(const QString& id, const QString& name, const QString& wmClass) {
    QFile file(m_data.path() + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"));
    if (!file.open(QIODevice::WriteOnly)) return;
    QByteArray text = "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=true\n";
    if (!wmClass.isEmpty()) text += "StartupWMClass=" + wmClass.toUtf8() + "\n";
    file.write(text);
}

AccessibilityTestApp::AccessibilityTestApp(AccessibilityFixture& fixture, const QString& id) : m_fixture(fixture) {
    fixture.writeDesktopEntry(id, QStringLiteral("Test Notes"), id);
    const QByteArray line =
        m_child.start(QStringLiteral(QUILLORA_ACCESSIBILITY_TEST_APP), {QStringLiteral("-name"), id},
                      fixture.environment() +
                          QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("RESOURCE_NAME=") + id});
    if (!line.startsWith("ready ")) return;
    m_window = xcb_window_t(line.mid(6).trimmed().toULongLong());
    // The bridge registers with the accessibility bus shortly after the window shows.
    auto bus = connectTo(fixture.accessibilityBusAddress());
    waitFor([&] {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
            QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildCount"));
        auto children = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        children << QStringLiteral("org.a11y.atspi.Accessible") << QStringLiteral("ChildCount");
        const auto reply = bus.call(children, QDBus::Block, 1000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
        const auto count = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toInt();
        Q_UNUSED(call);
        return count > 0;
    });
    QDBusConnection::disconnectFromBus(bus.name());
}

AccessibilityTestApp::~AccessibilityTestApp() {
    if (m_window) m_fixture.forget(m_window);
}

QByteArray AccessibilityTestApp::send(const QByteArray& command) { return m_child.send(command); }

bool AccessibilityTestApp::focus(const QByteArray& widget) {
    m_fixture.activate(m_window);
    return send("focus " + widget) == "ok";
}

bool AccessibilityTestApp::setText(const QByteArray& widget, const QString& text) {
    return send("text " + widget + ' ' + encoded(text)) == "ok";
}

bool AccessibilityTestApp::select(const QByteArray& widget, int start, int length) {
    return send("select " + widget + ' ' + QByteArray::number(start) + ' ' + QByteArray::number(length)) == "ok";
}

bool AccessibilityTestApp::type(const QByteArray& widget, const QString& text) {
    return send("type " + widget + ' ' + encoded(text)) == "ok";
}

AccessibilityTestApp::Value AccessibilityTestApp::value(const QByteArray& widget) {
    const auto words = send("print " + widget).split(' ');
    if (words.size() < 4 || words[0] != "value") return {};
    return {words[1] == "-" ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(words[1])),
            words[2].toInt(), words[3].toInt()};
}

bool AccessibilityTestApp::setClipboard(const std::vector<std::pair<QString, QByteArray>>& formats) {
    QByteArray command = "clip";
    for (const auto& [format, data] : formats) {
        const bool special = data == "!" || (data.startsWith('#') && data.size() > 1);
        command += ' ' + encoded(format) + '=' + (special ? data : data.toHex());
    }
    if (send(command) != "ok") return false;
    // The app owns the clipboard now, but this process's Qt lists the new owner's formats only
    // once it has handled the owner's change; a test that reads the clipboard at once would read
    // it as unreadable.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (formats.empty() || gui == nullptr) return true;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (mime != nullptr && mime->hasFormat(formats.front().first)) return true;
        if (waited.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

std::vector<std::pair<QString, QByteArray>> AccessibilityTestApp::clipboard() {
    const auto words = send("printclip").split(' ');
    std::vector<std::pair<QString, QByteArray>> formats;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const auto at = words[i].indexOf('=');
        if (at < 0) continue;
        formats.emplace_back(QString::fromUtf8(QByteArray::fromPercentEncoding(words[i].left(at))),
                             QByteArray::fromHex(words[i].mid(at + 1)));
    }
    return formats;
}

void AccessibilityTestApp::kill() { m_child.kill(); }

}  // namespace quillora::test
