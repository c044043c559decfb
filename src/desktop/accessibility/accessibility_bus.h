#pragma once

#include "desktop/accessibility/ax_element.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillora {

// The one client of the accessibility bus. It finds the bus through org.a11y.Bus on the session
// bus, keeps whether accessibility is on (org.a11y.Status IsEnabled, cached from its change signal
// so that a key press never waits on D-Bus), follows focus events of every application, and makes
// calls with a time-out each. Calls may come from any thread; events arrive on the main thread.
class AccessibilityBus : public QObject {
    Q_OBJECT
public:
    // An event of another application's object.
    struct Event {
        QString service;
        QString path;
        QString member;  // "StateChanged", "TextChanged", …
        QString detail;  // "focused", "defunct", "insert", …
        int detail1 = 0;
    };
    using EventHandler = std::function<void(const Event&)>;

    struct Reply {
        AXError code = AXErrorCode::success;
        QList<QVariant> arguments;
    };

    // `sessionAddress` empty: the session bus of the environment.
    explicit AccessibilityBus(const QString& sessionAddress = {}, QObject* parent = nullptr);
    ~AccessibilityBus() override;

    // The process-wide bus the system parts use unless given another; tests replace it.
    [[nodiscard]] static std::shared_ptr<AccessibilityBus> shared();
    static void setShared(std::shared_ptr<AccessibilityBus> bus);

    // Cached: the bus is reachable and enabled.
    [[nodiscard]] bool isTrusted() const { return m_trusted.load(); }
    // Asks for accessibility: sets IsEnabled. Answers whether the request was sent.
    bool requestTrust() const;

    [[nodiscard]] Reply call(const AXElement& element, const QString& interface, const QString& method,
                             const QList<QVariant>& arguments = {}) const;
    // A property of org.freedesktop.DBus.Properties, unwrapped.
    [[nodiscard]] Reply property(const AXElement& element, const QString& interface, const QString& name) const;

    // The process id behind a connection of the accessibility bus.
    [[nodiscard]] std::optional<qint32> pid(const QString& service, float timeout) const;
    // The application root of the process, found among the registry's applications.
    [[nodiscard]] std::optional<AXElement> application(qint32 pid, float timeout) const;
    // The toolkit's name, which decides how text offsets count ("Qt": UTF-16 units).
    [[nodiscard]] QString toolkit(const AXElement& element) const;

    // The object of the last focus event of an application (or of any, for an empty service),
    // when it has not lost the focus since.
    [[nodiscard]] std::optional<AXElement> lastFocused(const QString& service) const;
    // A focus found by walking a window stands for its application's last focus event until an
    // event says otherwise, so the checks before a paste don't walk it again.
    void noteFocused(const AXElement& element) const;

    int subscribe(EventHandler handler);
    void unsubscribe(int token);

    [[nodiscard]] static AXError codeOf(const QDBusMessage& reply);

Q_SIGNALS:
    void trustChanged(bool trusted);

private Q_SLOTS:
    void statusChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void objectEvent(const QDBusMessage& message);

private:
    void connectAccessibilityBus();
    void setTrusted(bool trusted);

    QDBusConnection m_session;
    std::optional<QDBusConnection> m_bus;
    mutable std::mutex m_mutex;
    std::atomic<bool> m_trusted{false};
    mutable std::map<QString, AXElement> m_focused;  // service → object; "" → the last of any
    mutable std::map<QString, QString> m_toolkits;
    std::mutex m_handlersMutex;
    std::map<int, std::shared_ptr<EventHandler>> m_handlers;
    int m_nextToken = 1;
};

// The (so) pairs of a reply, such as GetChildren's children, as elements with the given timeout.
std::vector<AXElement> objectReferences(const QVariant& value, float timeout);

}  // namespace quillora
