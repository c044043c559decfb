#include "app/pages/page_controller.h"

namespace quillora {

PageController::PageController(Parts parts, Actions actions, QObject* parent)
    : QObject(parent),
      m_parts(std::move(parts)),
      m_actions(std::move(actions)),
      m_appState(new AppState({.permissions = m_parts.permissions,
                               .privacy = m_parts.privacy,
                               .shortcuts = m_parts.shortcuts,
                               .speech = m_parts.speech,
                               .models = m_parts.models,
                               .work = m_parts.work,
                               .readiness = m_parts.readiness},
                              this)) {}

void PageController::refreshPermissions() { run(m_actions.refreshPermissions); }

void PageController::requestAccessibility() {
    run(m_actions.requestAccessibility);
    refreshPermissions();
}

void PageController::requestMicrophone() { run(m_actions.requestMicrophone); }

void PageController::prepareModel() {
    if (m_actions.prepareModel) m_actions.prepareModel(true);
}

void PageController::toggleMicrophoneTest() { run(m_actions.toggleMicrophoneTest); }
void PageController::showSetup() { run(m_actions.showSetup); }
void PageController::startCalibration() { run(m_actions.startCalibration); }

void PageController::stopCalibration() {
    if (m_parts.microphoneCheck) m_parts.microphoneCheck->stopCalibration();
}

void PageController::resetCalibration() { run(m_actions.resetCalibration); }
void PageController::exportHistory() { run(m_actions.exportHistory); }
void PageController::clearHistory() { run(m_actions.clearHistory); }
void PageController::openDictations() { run(m_actions.openDictations); }

void PageController::reveal(const QString& path) {
    if (!m_actions.reveal) return;
    m_actions.reveal(path, [self = QPointer(this)](const QString& message) {
        if (self) self->setRevealError(message);
    });
}

void PageController::dismissRevealError() { setRevealError({}); }

void PageController::setRevealError(const QString& message) {
    if (message == m_revealError) return;
    m_revealError = message;
    Q_EMIT revealErrorChanged();
}

void PageController::setLaunchAtLogin(bool enabled) {
    if (m_actions.setLaunchAtLogin) m_actions.setLaunchAtLogin(enabled);
}

void PageController::setAppearance(const QString& appearance) {
    if (m_actions.setAppearance) m_actions.setAppearance(appearance);
}

void PageController::checkForUpdates() { run(m_actions.checkForUpdates); }

void PageController::setAutomaticallyChecks(bool on) {
    if (m_actions.setAutomaticallyChecks) m_actions.setAutomaticallyChecks(on);
}

}  // namespace quillora
