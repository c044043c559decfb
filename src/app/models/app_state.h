#pragma once

#include "app/models/models.h"
#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "app/models/work_state.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "kit/dictation/readiness.h"
#include "speech/model_setup_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quillora {

// What the pages read of the application's condition: the work state (a dictation or other work
// under way, what Setup allows), the controller's own states (the login item, updates, appearance)
// and the readiness worked out from the permissions, the grants, the shortcut and the speech model.
// The controller sets the values; the pages only read them. Main thread.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application controller keeps it.")
    // Whether a cleanup or the writing picker uses the local language model now.
    Q_PROPERTY(bool languageModelInUse READ languageModelInUse NOTIFY languageModelInUseChanged)
    Q_PROPERTY(quillora::WorkState* work READ work CONSTANT)
    Q_PROPERTY(bool dictationBusy READ dictationBusy NOTIFY changed)
    Q_PROPERTY(bool otherWork READ otherWork NOTIFY changed)
    Q_PROPERTY(bool setupInFront READ setupInFront NOTIFY changed)
    Q_PROPERTY(bool canPrepareModel READ canPrepareModel NOTIFY changed)
    Q_PROPERTY(bool canChangeShortcut READ canChangeShortcut NOTIFY changed)
    Q_PROPERTY(bool exporting READ exporting NOTIFY changed)
    Q_PROPERTY(bool isReady READ isReady NOTIFY readinessChanged)
    Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY changed)
    Q_PROPERTY(QString loginError READ loginError NOTIFY changed)
    Q_PROPERTY(bool hasUpdates READ hasUpdates NOTIFY changed)
    Q_PROPERTY(bool automaticallyChecks READ automaticallyChecks NOTIFY changed)
    Q_PROPERTY(QString appearance READ appearance NOTIFY changed)

public:
    // What the readiness is worked out from; tests leave out what their page does not show.
    struct Parts {
        PermissionState* permissions = nullptr;
        PrivacyModel* privacy = nullptr;
        ShortcutSettings* shortcuts = nullptr;
        ModelSetupModel* speech = nullptr;
        Models* models = nullptr;
        // The application's work state; unset, the state keeps one of its own, set by hand.
        WorkState* work = nullptr;
        // The controller's own readiness; unset, it is worked out from the parts above.
        std::function<Readiness()> readiness;
    };

    // The controller's own states; it sets them whenever one changes.
    struct Values {
        bool exporting = false;
        bool loginEnabled = false;
        // The last failed login-item change; empty when none.
        QString loginError;
        // An update checker is present in this build.
        bool hasUpdates = false;
        bool automaticallyChecks = false;
        // "light", "dark" or "system".
        QString appearance = QStringLiteral("system");
        friend bool operator==(const Values&, const Values&) = default;
    };

    explicit AppState(Parts parts, QObject* parent = nullptr);

    [[nodiscard]] const Values& values() const { return m_values; }
    void setValues(const Values& values);
    [[nodiscard]] WorkState* work() const { return m_work; }
    [[nodiscard]] bool dictationBusy() const { return m_work->dictationBusy(); }
    [[nodiscard]] bool otherWork() const { return m_work->otherWork(); }
    [[nodiscard]] bool setupInFront() const { return m_work->setupInFront(); }
    [[nodiscard]] bool canPrepareModel() const { return m_work->canPrepareModel(); }
    [[nodiscard]] bool canChangeShortcut() const { return m_work->canChangeShortcut(); }
    [[nodiscard]] bool exporting() const { return m_values.exporting; }
    [[nodiscard]] bool loginEnabled() const { return m_values.loginEnabled; }
    [[nodiscard]] QString loginError() const { return m_values.loginError; }
    [[nodiscard]] bool hasUpdates() const { return m_values.hasUpdates; }
    [[nodiscard]] bool automaticallyChecks() const { return m_values.automaticallyChecks; }
    [[nodiscard]] QString appearance() const { return m_values.appearance; }
    [[nodiscard]] bool languageModelInUse() const;

    // The permissions, the grants and the shortcut's needs, as the rows judge them.
    [[nodiscard]] Capabilities capabilities() const;
    // Ready when the speech model is; preparing with its files' progress while it is set up.
    [[nodiscard]] Readiness readiness() const;
    [[nodiscard]] bool isReady() const { return readiness().isReady(); }
    [[nodiscard]] bool microphoneAllowed() const { return m_parts.permissions && m_parts.permissions->microphone(); }

Q_SIGNALS:
    // The controller's own states or the work state changed.
    void changed();
    // The capabilities or the speech model's state changed.
    void readinessChanged();
    void languageModelInUseChanged();

private:
    Parts m_parts;
    WorkState* m_work;
    Values m_values;
};

}  // namespace quillora
