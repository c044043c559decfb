#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/controller/app_controller.h"
#include "app/controller/dictation_commands.h"
#include "app/controller/setup_commands.h"
#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "app/models/learner_job.h"
#include "app/models/privacy_model.h"
#include "foundation/diagnostics.h"
#include "foundation/event_log.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace quillora {

void AppController::startServices() {
    m_events->logLaunch({{QStringLiteral("version"), QCoreApplication::applicationVersion()},
                         {QStringLiteral("build"), QCoreApplication::applicationVersion()}});
    m_permissions->setServicesStarted(true);
    m_captureModel->watchMicrophones();
    m_privacy->forgetRevoked();
    m_models->start();
    m_setupCommands->refreshPermissions();
    m_historyModel->refresh();
    shortcutHandler().start();
    learner().touch();

    QPointer<AppController> self(this);
    m_lifecycleMonitor = std::make_unique<AppLifecycleMonitor>(
        m_parts.lifecycle,
        [self](const AccessibilityApplication& application) {
            if (live(self)) self->permissions().appActivated(application);
        },
        [self](const AccessibilityApplication& application) {
            if (live(self)) self->permissions().accessibilityPreparation().discard(application);
        },
        [self](DictationNote::Reason reason) {
            if (live(self)) self->dictationCommands().cancel(reason);
        },
        [self](bool active) {
            if (!live(self)) return;
            self->setActive(active);
            if (active)
                self->setupCommands().refreshPermissions();
            else
                self->shortcuts().cancelCapture();
        });
    // The shell has installed the updater by now.
    updatePageState();
}

void AppController::start() {
    ModelFiles& files = *m_models->speech().files();
    files.check(false);
    // Read before preparing, which sets the files checking again.
    const bool filesReady = files.ready();
    if (filesReady) m_setupCommands->prepareModel(false);
    const Capabilities capabilities = m_permissions->capabilities();
    const bool waitsForAccessibility =
        capabilities.shortcutNeedsAccessibility && !capabilities.permissions.accessibility;
    if (!filesReady || !m_permissions->current().microphone || waitsForAccessibility) m_setupCommands->showSetup();
}

}  // namespace quillora
