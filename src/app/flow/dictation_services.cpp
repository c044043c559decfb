#include "app/flow/dictation_services.h"

#include "context/contexts/app_project.h"
#include "desktop/accessibility/context_readers.h"
#include "desktop/x11/x11_workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariantMap>

#include <unistd.h>

namespace quillora {

RunningApps::RunningApps(X11Workspace* workspace) : m_workspace(workspace) {}

QString RunningApps::name(const QString& bundleID) const {
    auto& workspace = m_workspace ? *m_workspace : X11Workspace::shared();
    for (const auto& client : workspace.clients()) {
        if (client.bundleID != bundleID) continue;
        return client.name.isEmpty() ? bundleID : client.name;
    }
    return bundleID;
}

QString RunningApps::name(qint32 pid, const QString& bundleID) const {
    auto& workspace = m_workspace ? *m_workspace : X11Workspace::shared();
    for (const auto& client : workspace.clients()) {
        if (client.pid == pid && client.bundleID == bundleID && !client.name.isEmpty()) return client.name;
    }
    return name(bundleID);
}

std::optional<QString> RunningApps::frontmost() const {
    auto& workspace = m_workspace ? *m_workspace : X11Workspace::shared();
    const auto front = workspace.frontmost();
    if (!front || front->pid == qint32(::getpid()) || front->name.isEmpty()) return std::nullopt;
    return front->name;
}

namespace {

// The accessibility bus's own connection, opened once; none when no bus answers.
std::optional<QDBusConnection> announcementBus() {
    static const std::optional<QDBusConnection> bus = []() -> std::optional<QDBusConnection> {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                   QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusReply<QString> address = QDBusConnection::sessionBus().call(call, QDBus::Block, 500);
        if (!address.isValid() || address.value().isEmpty()) return std::nullopt;
        auto connection = QDBusConnection::connectToBus(address.value(), QStringLiteral("quillora-announcer"));
        if (!connection.isConnected()) return std::nullopt;
        return connection;
    }();
    return bus;
}

}  // namespace

void VoiceOverAnnouncer::announce(const QString& sentence) {
    auto bus = announcementBus();
    if (!bus) return;
    auto signal =
        QDBusMessage::createSignal(QStringLiteral("/org/a11y/atspi/accessible/root"),
                                   QStringLiteral("org.a11y.atspi.Event.Object"), QStringLiteral("Announcement"));
    constexpr int polite = 1;
    signal << QString() << polite << 0 << QVariant::fromValue(QDBusVariant(sentence)) << QVariantMap();
    bus->send(signal);
}

QCoro::Task<std::optional<FocusedWindow>> SystemWindowReader::focusedWindow() {
    auto reader = FocusedWindowReader::configured();
    co_return co_await reader->read();
}

QCoro::Task<std::optional<FieldText>> SystemWindowReader::fieldText() {
    auto reader = FocusedFieldReader::configured();
    co_return co_await reader->read();
}

QCoro::Task<std::optional<QStringList>> SystemWindowReader::conversation(ConversationReaders::Reader reader,
                                                                         QString bundleID) {
    ConversationReader conversations(ContextReaders::messagingTimeout);
    co_return co_await conversations.read(reader, std::move(bundleID));
}

}  // namespace quillora
