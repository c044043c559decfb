#include "app/intents/single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace quillora {

const QString SingleInstance::interfaceName = QStringLiteral("app.travun.quillora.Quillora.Instance");

namespace {

// Generous: the owner answers from its main thread, which a long start-up may hold for a while.
constexpr int forwardTimeoutMs = 20000;

}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_object(new BusObject(this)) {
    m_object->addInterface(interfaceName, {{QStringLiteral("Open"), QStringLiteral("as"),
                                            [this](const QDBusMessage& message, const QDBusConnection& connection) {
                                                // Answered first: the sender is waiting to exit, not for the work.
                                                BusObject::reply(connection, message);
                                                open(message.arguments().at(0).toStringList());
                                            }},
                                           {QStringLiteral("Reopen"), QStringLiteral("s"),
                                            [this](const QDBusMessage& message, const QDBusConnection& connection) {
                                                BusObject::reply(connection, message);
                                                reopen(message.arguments().at(0).toString());
                                            }}});
}

SingleInstance::~SingleInstance() {
    if (m_owner && m_bus.interface()) m_bus.interface()->unregisterService(quilloraBusName);
    if (m_registered) m_bus.unregisterObject(quilloraObjectPath);
}

SingleInstance::Outcome SingleInstance::claim(const QStringList& urls, const QString& startupId) {
    if (!m_bus.isConnected() || !m_bus.interface()) return Outcome::withoutBus;
    // The object before the name, so a request that comes the moment the name is ours finds it.
    if (!m_registered) m_registered = m_bus.registerVirtualObject(quilloraObjectPath, m_object);
    if (!m_registered) {
        m_error = QStringLiteral("The object path %1 is taken on this connection").arg(quilloraObjectPath);
        return Outcome::failed;
    }
    // Twice: the owner may end between our request and our call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            m_bus.interface()->registerService(quilloraBusName, QDBusConnectionInterface::DontQueueService,
                                               QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid()) {
            m_error = reply.error().message();
            break;
        }
        if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            m_owner = true;
            return Outcome::owner;
        }
        const QDBusMessage answer = forward(urls, startupId);
        if (answer.type() == QDBusMessage::ReplyMessage) {
            m_bus.unregisterObject(quilloraObjectPath);
            m_registered = false;
            return Outcome::forwarded;
        }
        m_error = answer.errorName() + QStringLiteral(": ") + answer.errorMessage();
        if (QDBusError(answer).type() != QDBusError::ServiceUnknown &&
            answer.errorName() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            break;
    }
    return Outcome::failed;
}

QDBusMessage SingleInstance::forward(const QStringList& urls, const QString& startupId) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(quilloraBusName, quilloraObjectPath, interfaceName,
                                       urls.isEmpty() ? QStringLiteral("Reopen") : QStringLiteral("Open"));
    if (urls.isEmpty())
        call << startupId;
    else
        call << urls;
    return m_bus.call(call, QDBus::Block, forwardTimeoutMs);
}

QStringList SingleInstance::launchUrls(const QStringList& arguments, const QString& workingDirectory) {
    QList<QByteArray> bytes;
    for (const QString& argument : arguments) bytes.append(QFile::encodeName(argument));
    return launchUrls(bytes, QFile::encodeName(workingDirectory));
}

QStringList SingleInstance::launchUrls(const QList<QByteArray>& arguments, const QByteArray& workingDirectory) {
    // A scheme of two letters or more, so that nothing like a drive letter passes for one.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    QStringList urls;
    for (const QByteArray& argument : arguments) {
        if (argument.isEmpty()) continue;
        if (const QString text = QString::fromUtf8(argument); scheme.match(text).hasMatch()) {
            urls.append(text);
            continue;
        }
        // Latin-1 keeps every byte through the cleaning.
        const QByteArray path = argument.startsWith('/') ? argument : workingDirectory + '/' + argument;
        const QByteArray clean = QDir::cleanPath(QString::fromLatin1(path)).toLatin1();
        const QString name = QString::fromUtf8(clean);
        // A path that is not UTF-8 keeps its bytes percent-encoded; text would lose them.
        const QUrl url = name.toUtf8() == clean ? QUrl::fromLocalFile(name)
                                                : QUrl::fromEncoded("file://" + clean.toPercentEncoding("/:"));
        urls.append(url.toString(QUrl::FullyEncoded));
    }
    return urls;
}

void SingleInstance::setOpenHandler(std::function<void(const QStringList&)> handler) {
    m_handler = std::move(handler);
    if (!m_handler) return;
    const QList<QStringList> pending = std::exchange(m_pending, {});
    for (const QStringList& urls : pending) m_handler(urls);
}

void SingleInstance::setReopenHandler(std::function<void(const QString&)> handler) {
    m_reopenHandler = std::move(handler);
    if (!m_reopenHandler) return;
    const QStringList pending = std::exchange(m_pendingReopens, {});
    for (const QString& startupId : pending) m_reopenHandler(startupId);
}

void SingleInstance::reopen(const QString& startupId) {
    if (m_reopenHandler)
        m_reopenHandler(startupId);
    else
        m_pendingReopens.append(startupId);
}

void SingleInstance::open(const QStringList& urls) {
    if (m_handler)
        m_handler(urls);
    else
        m_pending.append(urls);
}

}  // namespace quillora
