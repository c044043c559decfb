#include "app/controller/permissions_model.h"

#include "app/models/privacy_model.h"
#include "context/contexts/sensitive_apps.h"
#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/insertion/text_inserting.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "desktop/x11/x11_workspace.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <unistd.h>

#include <algorithm>

namespace quillora {

namespace {

const char* flag(bool value) { return value ? "true" : "false"; }

// The accessibility bus's cached answer. The bus also tells when the answer changes by itself (the
// user allowed accessibility, or took it back, outside the application), which the model follows.
struct BusAccessibility {
    std::shared_ptr<AccessibilityBus> bus;
    bool operator()() const { return bus->isTrusted(); }
};

}  // namespace

PermissionReaders PermissionReaders::system() {
    auto bus = AccessibilityBus::shared();
    PermissionReaders readers;
    readers.microphone = MicrophoneAuthorization::soundServer();
    readers.accessibility = BusAccessibility{bus};
    readers.frontmost = []() -> std::optional<AccessibilityApplication> {
        const auto front = X11Workspace::shared().frontmost();
        if (!front) return std::nullopt;
        return AccessibilityApplication(*front);
    };
    readers.postEventAccess = [] { return X11Workspace::shared().canPostEvents(); };
    readers.enableAccessibility = [bus] { return bus->requestTrust(); };
    readers.alert = [](const QString& message, const QString& informative) {
        QMessageBox box;
        box.setIcon(QMessageBox::Information);
        box.setText(message);
        box.setInformativeText(informative);
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    };
    readers.ownPid = qint32(::getpid());
    return readers;
}

PermissionsModel::PermissionsModel(Defaults& defaults, PrivacyModel& privacy, ShortcutSettings& shortcuts,
                                   TextInserting& insertion, PermissionReaders readers,
                                   std::unique_ptr<AccessibilityPreparation> preparation, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_privacy(privacy),
      m_shortcuts(shortcuts),
      m_insertion(insertion),
      m_readers(std::move(readers)),
      m_preparation(std::move(preparation)) {
    if (m_readers.ownPid == 0) m_readers.ownPid = qint32(::getpid());
    if (!m_preparation) m_preparation = std::make_unique<AccessibilityPreparation>();
    if (const auto* answer = m_readers.accessibility.target<BusAccessibility>(); answer && answer->bus)
        connect(answer->bus.get(), &AccessibilityBus::trustChanged, this, [this](bool) {
            refresh();
            Q_EMIT changedOutside();
        });
}

PermissionsModel::~PermissionsModel() = default;

void PermissionsModel::setServicesStarted(bool started) {
    if (m_servicesStarted == started) return;
    m_servicesStarted = started;
    Q_EMIT servicesStartedChanged();
}

QSet<QString> PermissionsModel::preparedApps() const {
    QSet<QString> apps;
    const auto stored = m_defaults.stored(Settings::Accessibility::preparedApps);
    if (!stored) return apps;
    for (const QString& app : *stored) apps.insert(app);
    return apps;
}

Capabilities PermissionsModel::capabilities() const {
    Capabilities capabilities;
    capabilities.permissions = m_current;
    capabilities.grants = m_privacy.grants();
    // Until the listener has been started, nothing about the shortcut is known to be wrong.
    capabilities.shortcutNeedsAccessibility = m_servicesStarted && m_shortcuts.binding().needsAccessibility();
    capabilities.shortcutRegistered = !m_servicesStarted || m_shortcuts.available();
    return capabilities;
}

bool PermissionsModel::setCurrent(Permissions permissions) {
    if (permissions == m_current) return false;
    m_current = permissions;
    return true;
}

bool PermissionsModel::prepares(const AccessibilityApplication& application) const {
    return preparedApps().contains(application.bundleID) && !SensitiveApps::secret().contains(application.bundleID);
}

void PermissionsModel::refresh() {
    Permissions permissions;
    permissions.microphone = m_readers.microphone.isAuthorized();
    permissions.accessibility = m_readers.accessibility && m_readers.accessibility();
    const bool changed = setCurrent(permissions);
    if (!permissions.accessibility) m_insertion.discardEditWatch();
    if (m_preparation->updatePermission(permissions.accessibility) && m_readers.frontmost) {
        if (const auto front = m_readers.frontmost(); front && prepares(*front)) m_preparation->request(*front);
    }
    if (m_servicesStarted) m_shortcuts.refresh(permissions.accessibility);
    // Told once the shortcut listener follows the new permission, so that whoever reads the
    // readiness then sees all of it.
    if (changed) Q_EMIT currentChanged();
}

void PermissionsModel::appActivated(const AccessibilityApplication& application) {
    if (application.pid != m_readers.ownPid && m_previousApp != application) {
        m_previousApp = application;
        Q_EMIT previousAppChanged();
    }
    refresh();
    if (prepares(application)) m_preparation->request(application);
}

void PermissionsModel::recoverAccessibility(const InsertionTarget::Unavailable& failure) {
    const bool recovery = failure.shouldPrepare();
    qCInfo(Diagnostics::accessibility(), "capture-failed app=%s pid=%d operation=%s code=%d recovery=%s",
           qUtf8Printable(failure.application ? failure.application->bundleID : QStringLiteral("unknown")),
           failure.application ? int(failure.application->pid) : 0, qUtf8Printable(failure.operation),
           failure.code ? int(*failure.code) : 0, flag(recovery));
    (void)m_preparation->updatePermission(m_current.accessibility);
    if (!recovery || !failure.application) return;
    const AccessibilityApplication& application = *failure.application;
    if (SensitiveApps::secret().contains(application.bundleID)) return;
    QSet<QString> apps = preparedApps();
    apps.insert(application.bundleID);
    QStringList sorted(apps.begin(), apps.end());
    std::sort(sorted.begin(), sorted.end());
    m_defaults.write(Settings::Accessibility::preparedApps, sorted);
    m_preparation->request(application);
}

void PermissionsModel::requestMicrophone(std::function<void()> then) {
    QPointer<PermissionsModel> self(this);
    QTimer::singleShot(0, this, [self, then = std::move(then)] {
        if (self && then) then();
    });
}

QString PermissionsModel::alertInformative() {
    return QStringLiteral("Open system settings \u2192 Privacy & Security \u2192 ") + paneName +
           QStringLiteral(" and allow Quillora. If it isn\u2019t listed, use + to add this copy of Quillora.");
}

void PermissionsModel::requestAccessibility() {
    const bool postEvents = m_readers.postEventAccess && m_readers.postEventAccess();
    const bool opened = m_readers.enableAccessibility && m_readers.enableAccessibility();
    qCInfo(Diagnostics::accessibility(), "permission-request post-event-access=%s settings-opened=%s", flag(postEvents),
           flag(opened));
    if (!opened && m_readers.alert) m_readers.alert(alertMessage, alertInformative());
}

}  // namespace quillora
