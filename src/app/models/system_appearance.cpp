#include "app/models/system_appearance.h"

#include "design/design_palettes.h"
#include "design/quillora_design.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

namespace quillora {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");

// Read wraps the value in one more variant than SettingChanged does.
QVariant unwrap(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) value = value.value<QDBusVariant>().variant();
    return value;
}

}  // namespace

SystemAppearance::Palette SystemAppearance::resolve(AppAppearance appearance, std::optional<Scheme> scheme,
                                                    bool increasedContrast) {
    const auto lightPalette = increasedContrast ? Palette::highContrastLight : Palette::light;
    const auto darkPalette = increasedContrast ? Palette::highContrastDark : Palette::dark;
    switch (appearance) {
    case AppAppearance::light: return lightPalette;
    case AppAppearance::dark: return darkPalette;
    case AppAppearance::system:
        if (scheme == Scheme::dark) return darkPalette;
        if (scheme == Scheme::light) return lightPalette;
        return Palette::platform;
    }
    return Palette::platform;
}

SystemAppearance::SystemAppearance(QuilloraDesign& design, QObject* parent) : QObject(parent), m_design(&design) {
    connect(design.accessibility(), &AccessibilitySettings::increasedContrastChanged, this, &SystemAppearance::changed);
}

SystemAppearance::~SystemAppearance() = default;

SystemAppearance& SystemAppearance::shared() {
    static QPointer<SystemAppearance> instance;
    if (!instance) instance = new SystemAppearance(*QuilloraDesign::shared(), qGuiApp);
    return *instance;
}

void SystemAppearance::load(QDBusConnection bus) {
    if (!bus.isConnected()) return;
    // Taken as a whole message: QtDBus refuses a slot that names the variant argument.
    bus.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QDBusMessage)));
    auto message = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
    message << appearanceGroup << schemeKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<QDBusVariant> reply = *call;
        // A change signalled meanwhile is newer than this answer.
        if (!reply.isError() && !m_scheme) setScheme(reply.value().variant());
        call->deleteLater();
    });
}

void SystemAppearance::portalSettingChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    if (arguments.size() != 3) return;
    if (arguments[0].toString() == appearanceGroup && arguments[1].toString() == schemeKey) setScheme(arguments[2]);
}

void SystemAppearance::setScheme(const QVariant& raw) {
    bool ok = false;
    const uint value = unwrap(raw).toUInt(&ok);
    // Values a later portal may add mean nothing to us yet.
    const Scheme scheme = ok && value <= 2 ? Scheme(value) : Scheme::noPreference;
    if (m_scheme == scheme) return;
    m_scheme = scheme;
    Q_EMIT changed();
}

void SystemAppearance::apply(AppAppearance appearance) {
    if (!m_design) return;
    const auto palette = resolve(appearance, m_scheme, m_design->accessibility()->increasedContrast());
    m_applied = palette;
    switch (palette) {
    case Palette::platform:
        // An empty palette resolves to the platform theme's.
        QGuiApplication::setPalette(QPalette());
        m_design->followPalette();
        return;
    case Palette::light:
    case Palette::highContrastLight:
        m_design->setAppearance(QuilloraDesign::Appearance::light);
        QGuiApplication::setPalette(DesignPalettes::light(palette == Palette::highContrastLight));
        return;
    case Palette::dark:
    case Palette::highContrastDark:
        m_design->setAppearance(QuilloraDesign::Appearance::dark);
        QGuiApplication::setPalette(DesignPalettes::dark(palette == Palette::highContrastDark));
        return;
    }
}

}  // namespace quillora
