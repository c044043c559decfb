#include "app/controller/app_controller.h"
#include "app/models/privacy_model.h"

#include <QCoreApplication>
#include <QVariantMap>

#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "app/models/learner_job.h"
#include "foundation/diagnostics.h"
#include "foundation/event_log.h"

namespace quillora {

void AppController::startServices() {
    m_events->logLaunch({{QStringLiteral("version"), QCoreApplication::applicationVersion()},
                         {QStringLiteral("build"), QCoreApplication::applicationVersion()}});
    m_permissions->setServicesStarted(true);
    m_captureModel->watchMicrophones();
    m_privacy->forgetRevoked();
    m_models->start();
    refreshPermissions();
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
            if (live(self)) self->cancel(reason);
        },
        [self](bool active) {
            if (!live(self)) return;
            self->setActive(active);
            if (active)
                self->refreshPermissions();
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
    if (filesReady) prepareModel(false);
    const Capabilities capabilities = m_permissions->capabilities();
    const bool waitsForAccessibility =
        capabilities.shortcutNeedsAccessibility && !capabilities.permissions.accessibility;
    if (!filesReady || !m_permissions->current().microphone || waitsForAccessibility) showSetup();
}

void AppController::refreshPermissions() {
    m_permissions->refresh();
    followPermissions();
}

void AppController::followPermissions() {
    if (!m_models->speech().ready() || !m_historyModel->store()) return;
    DictationModel& dictation = dictationModel();
    if (dictation.session().id()) return;
    dictation.prepared();
    if (!m_handlingPress) transcriptions().resume();
}

void AppController::prepareModel(bool download) {
    if (!canPrepareModel()) return;
    QPointer<AppController> self(this);
    m_models->speech().prepare(
        download,
        [self] {
            if (!live(self)) return;
            qCInfo(Diagnostics::lifecycle(),
                   "Model verified, loaded from the data folder, and warmed up; ready offline.");
            self->refreshPermissions();
        },
        [self](const SpeechFailure&) {
            if (!live(self)) return;
            qCCritical(Diagnostics::lifecycle(), "Model setup failed: %s",
                       qUtf8Printable(self->models().speech().failure()));
            self->dictationModel().modelFailed();
            if (!self->setupShown()) self->showSetup();
        });
}

void AppController::showSetup() {
    DictationModel& dictation = dictationModel();
    if (dictation.session().id()) return;
    if (m_captureModel->activity() == CaptureActivity::microphoneTest()) return;
    if (m_shortcuts->capturing() || m_shortcuts->applying()) return;
    if ((dictation.hasOperation() || microphoneCheckRuns()) && !m_models->speech().busy()) return;
    if (!open) return;
    openAt(Destination::setup());
}

void AppController::requestMicrophone() {
    QPointer<AppController> self(this);
    m_permissions->requestMicrophone([self] {
        if (live(self)) self->refreshPermissions();
    });
}

void AppController::setLaunchAtLogin(bool enabled) {
    const auto changed = enabled ? m_loginItem.registerItem() : m_loginItem.unregisterItem();
    std::optional<QString> error;
    if (changed) {
        const bool now = m_loginItem.enabled();
        if (now != m_loginEnabled) {
            m_loginEnabled = now;
            Q_EMIT loginEnabledChanged();
        }
    } else {
        error = QStringLiteral("Couldn\u2019t change this: ") + changed.error();
    }
    if (error != m_loginError) {
        m_loginError = error;
        Q_EMIT loginErrorChanged();
    }
}

}  // namespace quillora
