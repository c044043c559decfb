#pragma once

#include "desktop/accessibility/accessibility_application.h"
#include "desktop/accessibility/accessibility_preparation.h"
#include "desktop/insertion/insertion_target.h"
#include "desktop/sound/microphone_authorization.h"
#include "foundation/settings_catalogue.h"
#include "kit/dictation/capabilities.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillora {

class Defaults;
class PrivacyModel;
class ShortcutSettings;
class TextInserting;

// What the permissions model asks of the desktop; each answer replaceable. None of them waits on
// D-Bus: the accessibility answer is the bus's cached state.
struct PermissionReaders {
    MicrophoneAuthorization microphone{MicrophoneAuthorization::Check()};
    std::function<bool()> accessibility;
    // The active window's application, if any.
    std::function<std::optional<AccessibilityApplication>()> frontmost;
    // Synthetic key events can be sent: the display has XTest.
    std::function<bool()> postEventAccess;
    // Asks the desktop to turn accessibility on; false when the request could not be sent.
    std::function<bool()> enableAccessibility;
    // A modal alert with one button.
    std::function<void(const QString& message, const QString& informative)> alert;
    qint32 ownPid = 0;

    // The sound server, the accessibility bus, the X display and a message box.
    [[nodiscard]] static PermissionReaders system();
};

// The two permissions the application needs, microphone and accessibility, and what follows from
// them: the capabilities every feature check reads, the accessibility-dependent parts told of a
// change, the application that was in front before this one, and the applications whose
// accessibility tree is prepared again whenever they come to the front. Main thread.
class PermissionsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool microphone READ microphone NOTIFY currentChanged)
    Q_PROPERTY(bool accessibility READ accessibility NOTIFY currentChanged)
    Q_PROPERTY(bool servicesStarted READ servicesStarted NOTIFY servicesStartedChanged)

public:
    static inline const QString& preparedAppsKey = Settings::Accessibility::preparedApps.key;
    static inline const QString alertMessage = QStringLiteral("Open Accessibility settings");
    static inline const QString paneName = QStringLiteral("Accessibility");

    PermissionsModel(
        Defaults& defaults, PrivacyModel& privacy, ShortcutSettings& shortcuts, TextInserting& insertion,
        PermissionReaders readers,
        std::unique_ptr<AccessibilityPreparation> preparation = std::make_unique<AccessibilityPreparation>(),
        QObject* parent = nullptr);
    ~PermissionsModel() override;

    [[nodiscard]] const Permissions& current() const { return m_current; }
    [[nodiscard]] bool microphone() const { return m_current.microphone; }
    [[nodiscard]] bool accessibility() const { return m_current.accessibility; }
    [[nodiscard]] const std::optional<AccessibilityApplication>& previousApp() const { return m_previousApp; }
    [[nodiscard]] bool servicesStarted() const { return m_servicesStarted; }
    // Once, by the controller's service start.
    void setServicesStarted(bool started);
    [[nodiscard]] AccessibilityPreparation& accessibilityPreparation() { return *m_preparation; }
    [[nodiscard]] QSet<QString> preparedApps() const;

    [[nodiscard]] Capabilities capabilities() const;

    void refresh();
    void appActivated(const AccessibilityApplication& application);
    void recoverAccessibility(const InsertionTarget::Unavailable& failure);
    // No per-application consent exists for the microphone, so nothing is asked: `then` runs on a
    // later turn of the main loop.
    void requestMicrophone(std::function<void()> then);
    Q_INVOKABLE void requestAccessibility();

    [[nodiscard]] static QString alertInformative();

Q_SIGNALS:
    void currentChanged();
    void previousAppChanged();
    void servicesStartedChanged();
    // The accessibility bus turned on or off by itself (the user allowed it, or took it back,
    // outside the application); the permissions are refreshed already.
    void changedOutside();

private:
    [[nodiscard]] bool prepares(const AccessibilityApplication& application) const;
    bool setCurrent(Permissions permissions);

    Defaults& m_defaults;
    PrivacyModel& m_privacy;
    ShortcutSettings& m_shortcuts;
    TextInserting& m_insertion;
    PermissionReaders m_readers;
    std::unique_ptr<AccessibilityPreparation> m_preparation;
    Permissions m_current;
    std::optional<AccessibilityApplication> m_previousApp;
    bool m_servicesStarted = false;
};

}  // namespace quillora
