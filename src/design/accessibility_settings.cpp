/*
 * Fills the accessibility settings from the desktop portal over D-Bus and from the X display.
 * `load` checks the compositor, asks the portal for each key without waiting, and subscribes to
 * later changes. Replies and change signals both end in `apply`, which unwraps the value and goes
 * through the setters, so views are notified the same way in either case.
 */
#include "design/accessibility_settings.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>

namespace quillora {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");

struct PortalKey {
    const char* group;
    const char* key;
};
// `load` reads each of these once; a new entry also needs its branch in `apply`.
constexpr PortalKey portalKeys[] = {
    {"org.gnome.desktop.interface", "enable-animations"},
    {"org.gnome.desktop.a11y.interface", "high-contrast"},
    {"org.gnome.desktop.interface", "text-scaling-factor"},
};

// The portal wraps each value in a variant once more.
QVariant unwrap(QVariant value) {
    // A loop, so one call handles the doubly wrapped value of a read as well as the value of a
    // change signal.
    while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

}  // namespace

void AccessibilitySettings::setReduceMotion(bool on) {
    if (m_reduceMotion == on) return;
    m_reduceMotion = on;
    Q_EMIT reduceMotionChanged();
}

void AccessibilitySettings::setIncreasedContrast(bool on) {
    if (m_increasedContrast == on) return;
    m_increasedContrast = on;
    Q_EMIT increasedContrastChanged();
}

void AccessibilitySettings::setAccessibilityTextSize(bool on) {
    if (m_accessibilityTextSize == on) return;
    m_accessibilityTextSize = on;
    Q_EMIT accessibilityTextSizeChanged();
}

void AccessibilitySettings::setReduceTransparency(bool on) {
    if (m_reduceTransparency == on) return;
    m_reduceTransparency = on;
    Q_EMIT reduceTransparencyChanged();
}

double AccessibilitySettings::textScale() const {
    // With the flag set, a factor of 1.25 gives 1.5 and a factor of 2 stays 2.
    return m_accessibilityTextSize ? std::max(m_textScale, accessibilityScale) : m_textScale;
}

void AccessibilitySettings::apply(const QString& group, const QString& key, const QVariant& raw) {
    const QVariant value = unwrap(raw);
    // Keys without a branch have no effect, which matters because the change signal arrives for
    // other settings too.
    if (key == QLatin1String("enable-animations")) {
        setReduceMotion(!value.toBool());
    } else if (key == QLatin1String("high-contrast")) {
        setIncreasedContrast(value.toBool());
    } else if (key == QLatin1String("text-scaling-factor")) {
        bool ok = false;
        const double factor = value.toDouble(&ok);
        // A value that is no positive number leaves both the scale and the flag as they were.
        if (!ok || factor <= 0) return;
        const bool wasLarge = m_accessibilityTextSize;
        // Stored before the flag is set, because the setter's signal makes views read `textScale`
        // at once.
        m_textScale = factor;
        setAccessibilityTextSize(factor >= accessibilityScale);
        // The scale shares the flag's signal. Going from 1.0 to 1.25 leaves the flag off and the
        // setter silent, so the signal is sent here.
        if (wasLarge == m_accessibilityTextSize) Q_EMIT accessibilityTextSizeChanged();
    }
    Q_UNUSED(group);
}

void AccessibilitySettings::load() { load(QDBusConnection::sessionBus()); }

void AccessibilitySettings::load(QDBusConnection bus) {
    // Comes before the connection check, so it takes effect without a session bus as well.
    setReduceTransparency(!compositorRunning());
    if (!bus.isConnected()) return;
    for (const auto& [group, key] : portalKeys) {
        auto message =
            QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
        message << QString::fromLatin1(group) << QString::fromLatin1(key);
        // Waits at most 2000 ms for a reply, without blocking. Being a child of this object, the
        // watcher goes with it if no reply has come.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 2000), this);
        // Copies for the lambda, which runs after the loop has moved on.
        const QString g = QString::fromLatin1(group), k = QString::fromLatin1(key);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, g, k](QDBusPendingCallWatcher* call) {
            QDBusPendingReply<QDBusVariant> reply = *call;
            // A failed read keeps the current value.
            if (!reply.isError()) apply(g, k, reply.value().variant());
            call->deleteLater();
        });
    }
    bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QDBusMessage)));
}

void AccessibilitySettings::portalSettingChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 3) return;
    apply(arguments[0].toString(), arguments[1].toString(), arguments[2]);
}

bool AccessibilitySettings::compositorRunning() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // On a platform other than X11 there is no such interface, so the answer is false and `load`
    // reduces transparency.
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* connection = x11->connection();
    const QByteArray name = "_NET_WM_CM_S0";
    // The 1 asks for the atom only if it exists; none means that no client has ever named this
    // selection.
    auto atomReply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (!atomReply) return false;
    const xcb_atom_t atom = atomReply->atom;
    // XCB leaves freeing a reply to the caller, so the atom is copied out first.
    free(atomReply);
    if (atom == XCB_ATOM_NONE) return false;
    auto ownerReply = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr);
    if (!ownerReply) return false;
    const bool owned = ownerReply->owner != XCB_WINDOW_NONE;
    free(ownerReply);
    return owned;
}

}  // namespace quillora
