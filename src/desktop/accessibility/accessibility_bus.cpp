#include "desktop/accessibility/accessibility_bus.h"

#include "foundation/concurrency.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QUuid>

namespace quillora {

namespace {

const QString busService = QStringLiteral("org.a11y.Bus");
const QString busPath = QStringLiteral("/org/a11y/bus");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
const QString eventInterface = QStringLiteral("org.a11y.atspi.Event.Object");

// The events the bridges are asked to send: focus for the capture, text and defunct for the
// edit watch. Toolkits send only the events some listener registered.
const QStringList registeredEvents{QStringLiteral("object:state-changed:focused"),
                                   QStringLiteral("object:state-changed:defunct"),
                                   QStringLiteral("object:text-changed"), QStringLiteral("window:activate")};

constexpr int sessionTimeoutMs = 500;

int milliseconds(float seconds) { return std::max(1, int(seconds * 1000.0f + 0.5f)); }

std::shared_ptr<AccessibilityBus>& sharedBus() {
    static std::shared_ptr<AccessibilityBus> bus;
    return bus;
}

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

QVariant unwrap(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) return qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

}  // namespace

AccessibilityBus::AccessibilityBus(const QString& sessionAddress, QObject* parent)
    : QObject(parent),
      m_session(sessionAddress.isEmpty()
                    ? QDBusConnection::sessionBus()
                    : QDBusConnection::connectToBus(
                          sessionAddress, QStringLiteral("quillora-session-") + QUuid::createUuid().toString())) {
    if (!m_session.isConnected()) return;
    m_session.connect(busService, busPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                      SLOT(statusChanged(QString, QVariantMap, QStringList)));
    auto get = QDBusMessage::createMethodCall(busService, busPath, propertiesInterface, QStringLiteral("Get"));
    get << statusInterface << QStringLiteral("IsEnabled");
    const auto reply = m_session.call(get, QDBus::Block, sessionTimeoutMs);
    const bool enabled = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                         unwrap(reply.arguments().first()).toBool();
    if (enabled) connectAccessibilityBus();
    setTrusted(enabled && m_bus.has_value());
}

AccessibilityBus::~AccessibilityBus() {
    if (m_bus) QDBusConnection::disconnectFromBus(m_bus->name());
    if (m_session.name() != QDBusConnection::sessionBus().name()) QDBusConnection::disconnectFromBus(m_session.name());
}

std::shared_ptr<AccessibilityBus> AccessibilityBus::shared() {
    std::lock_guard lock(sharedMutex());
    if (!sharedBus()) sharedBus() = std::make_shared<AccessibilityBus>();
    return sharedBus();
}

void AccessibilityBus::setShared(std::shared_ptr<AccessibilityBus> bus) {
    std::lock_guard lock(sharedMutex());
    sharedBus() = std::move(bus);
}

void AccessibilityBus::setTrusted(bool trusted) {
    if (m_trusted.exchange(trusted) != trusted) Q_EMIT trustChanged(trusted);
}

bool AccessibilityBus::requestTrust() const {
    if (!m_session.isConnected()) return false;
    auto set = QDBusMessage::createMethodCall(busService, busPath, propertiesInterface, QStringLiteral("Set"));
    set << statusInterface << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    return m_session.send(set);
}

void AccessibilityBus::statusChanged(const QString& interface, const QVariantMap& changed, const QStringList&) {
    if (interface != statusInterface || !changed.contains(QStringLiteral("IsEnabled"))) return;
    const bool enabled = unwrap(changed.value(QStringLiteral("IsEnabled"))).toBool();
    if (enabled) {
        connectAccessibilityBus();
    }
    setTrusted(enabled && m_bus.has_value());
}

void AccessibilityBus::connectAccessibilityBus() {
    {
        std::lock_guard lock(m_mutex);
        if (m_bus && m_bus->isConnected()) return;
    }
    auto get = QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("GetAddress"));
    QDBusReply<QString> address = m_session.call(get, QDBus::Block, sessionTimeoutMs);
    if (!address.isValid() || address.value().isEmpty()) return;
    auto bus = QDBusConnection::connectToBus(address.value(),
                                             QStringLiteral("quillora-a11y-") + QUuid::createUuid().toString());
    if (!bus.isConnected()) return;
    for (const auto& member : {QStringLiteral("StateChanged"), QStringLiteral("TextChanged")}) {
        bus.connect(QString(), QString(), eventInterface, member, this, SLOT(objectEvent(QDBusMessage)));
    }
    for (const auto& event : registeredEvents) {
        auto call =
            QDBusMessage::createMethodCall(registryService, QStringLiteral("/org/a11y/atspi/registry"),
                                           QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
        call << event;
        bus.send(call);
    }
    std::lock_guard lock(m_mutex);
    m_bus = bus;
}

AXError AccessibilityBus::codeOf(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage) return AXErrorCode::success;
    const auto name = reply.errorName();
    switch (QDBusError(reply).type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut: return AXErrorCode::cannotComplete;
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownProperty:
    case QDBusError::UnknownInterface:
    case QDBusError::InvalidArgs:
    case QDBusError::InvalidSignature: return AXErrorCode::attributeUnsupported;
    case QDBusError::UnknownObject:
    case QDBusError::ServiceUnknown: return AXErrorCode::invalidUIElement;
    case QDBusError::Disconnected: return AXErrorCode::apiDisabled;
    default: break;
    }
    if (name.contains(QStringLiteral("UnknownObject"))) return AXErrorCode::invalidUIElement;
    return AXErrorCode::failure;
}

AccessibilityBus::Reply AccessibilityBus::call(const AXElement& element, const QString& interface,
                                               const QString& method, const QList<QVariant>& arguments) const {
    std::optional<QDBusConnection> bus;
    {
        std::lock_guard lock(m_mutex);
        bus = m_bus;
    }
    if (!m_trusted.load() || !bus || !bus->isConnected()) return {AXErrorCode::apiDisabled, {}};
    if (element.isNull() || element.isSystemWide()) return {AXErrorCode::invalidUIElement, {}};
    auto message = QDBusMessage::createMethodCall(element.service, element.path, interface, method);
    message.setArguments(arguments);
    const auto reply = bus->call(message, QDBus::Block, milliseconds(element.timeout));
    const auto code = codeOf(reply);
    if (code != AXErrorCode::success) return {code, {}};
    return {code, reply.arguments()};
}

AccessibilityBus::Reply AccessibilityBus::property(const AXElement& element, const QString& interface,
                                                   const QString& name) const {
    auto reply = call(element, propertiesInterface, QStringLiteral("Get"), {interface, name});
    if (reply.code != AXErrorCode::success) return reply;
    if (reply.arguments.isEmpty()) return {AXErrorCode::noValue, {}};
    return {reply.code, {unwrap(reply.arguments.first())}};
}

std::optional<qint32> AccessibilityBus::pid(const QString& service, float timeout) const {
    std::optional<QDBusConnection> bus;
    {
        std::lock_guard lock(m_mutex);
        bus = m_bus;
    }
    if (!bus || service.isEmpty()) return std::nullopt;
    auto message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    message << service;
    const auto reply = bus->call(message, QDBus::Block, milliseconds(timeout));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    return qint32(reply.arguments().first().toUInt());
}

std::vector<AXElement> objectReferences(const QVariant& value, float timeout) {
    std::vector<AXElement> elements;
    const auto argument = qvariant_cast<QDBusArgument>(value);
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        elements.push_back({service, path.path(), timeout});
    }
    argument.endArray();
    return elements;
}

std::optional<AXElement> AccessibilityBus::application(qint32 pid, float timeout) const {
    const AXElement registry{registryService, AXElement::rootPath, timeout};
    const auto reply = call(registry, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    if (reply.code != AXErrorCode::success || reply.arguments.isEmpty()) return std::nullopt;
    for (const auto& child : objectReferences(reply.arguments.first(), timeout)) {
        if (this->pid(child.service, timeout) == pid) return AXElement{child.service, AXElement::rootPath, timeout};
    }
    return std::nullopt;
}

QString AccessibilityBus::toolkit(const AXElement& element) const {
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_toolkits.find(element.service); it != m_toolkits.end()) return it->second;
    }
    const AXElement root{element.service, AXElement::rootPath, element.timeout};
    const auto reply = property(root, QStringLiteral("org.a11y.atspi.Application"), QStringLiteral("ToolkitName"));
    if (reply.code != AXErrorCode::success || reply.arguments.isEmpty()) return {};
    const auto name = reply.arguments.first().toString();
    std::lock_guard lock(m_mutex);
    m_toolkits[element.service] = name;
    return name;
}

std::optional<AXElement> AccessibilityBus::lastFocused(const QString& service) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_focused.find(service);
    if (it == m_focused.end()) return std::nullopt;
    return it->second;
}

void AccessibilityBus::noteFocused(const AXElement& element) const {
    std::lock_guard lock(m_mutex);
    m_focused[element.service] = {element.service, element.path};
}

int AccessibilityBus::subscribe(EventHandler handler) {
    std::lock_guard lock(m_handlersMutex);
    const int token = m_nextToken++;
    m_handlers[token] = std::make_shared<EventHandler>(std::move(handler));
    return token;
}

void AccessibilityBus::unsubscribe(int token) {
    std::lock_guard lock(m_handlersMutex);
    m_handlers.erase(token);
}

void AccessibilityBus::objectEvent(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    Event event{message.service(), message.path(), message.member(),
                arguments.isEmpty() ? QString() : arguments.at(0).toString(),
                arguments.size() > 1 ? arguments.at(1).toInt() : 0};
    if (event.member == QStringLiteral("StateChanged") && event.detail == QStringLiteral("focused")) {
        std::lock_guard lock(m_mutex);
        if (event.detail1 != 0) {
            m_focused[event.service] = {event.service, event.path};
            m_focused[QString()] = {event.service, event.path};
        } else {
            for (const auto& key : {event.service, QString()}) {
                const auto it = m_focused.find(key);
                if (it != m_focused.end() && it->second.service == event.service && it->second.path == event.path)
                    m_focused.erase(it);
            }
        }
    }
    // A handler may unsubscribe itself or others while the list is walked.
    std::vector<int> tokens;
    {
        std::lock_guard lock(m_handlersMutex);
        for (const auto& [token, handler] : m_handlers) tokens.push_back(token);
    }
    for (const int token : tokens) {
        std::shared_ptr<EventHandler> handler;
        {
            std::lock_guard lock(m_handlersMutex);
            const auto it = m_handlers.find(token);
            if (it != m_handlers.end()) handler = it->second;
        }
        if (handler) (*handler)(event);
    }
}

}  // namespace quillora
