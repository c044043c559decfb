#include "app/pages/page_controller.h"

namespace quillora {

PageController::PageController(Parts parts, Actions actions, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_actions(std::move(actions)) {
    const auto readiness = [this] { Q_EMIT readinessChanged(); };
    if (auto* permissions = m_parts.permissions) connect(permissions, &PermissionState::changed, this, readiness);
    if (auto* privacy = m_parts.privacy) connect(privacy, &PrivacyModel::grantsChanged, this, readiness);
    if (auto* shortcuts = m_parts.shortcuts) {
        connect(shortcuts, &ShortcutSettings::bindingChanged, this, readiness);
        connect(shortcuts, &ShortcutSettings::availableChanged, this, readiness);
    }
    if (auto* speech = m_parts.speech) {
        connect(speech, &ModelSetupModel::readyChanged, this, readiness);
        connect(speech, &ModelSetupModel::busyChanged, this, readiness);
        connect(speech->files(), &ModelFiles::progressChanged, this, readiness);
    }
    if (auto* models = m_parts.models)
        connect(models, &Models::usesLanguageModelChanged, this, &PageController::languageModelInUseChanged);
}

bool PageController::languageModelInUse() const { return !m_parts.models || m_parts.models->usesLanguageModel(); }

void PageController::setState(const State& state) {
    if (state == m_state) return;
    m_state = state;
    Q_EMIT changed();
}

Capabilities PageController::capabilities() const {
    if (m_parts.readiness) return m_parts.readiness().capabilities;
    Capabilities capabilities;
    if (m_parts.permissions) capabilities.permissions = m_parts.permissions->permissions();
    if (m_parts.privacy) capabilities.grants = m_parts.privacy->grants();
    if (m_parts.shortcuts) {
        capabilities.shortcutNeedsAccessibility = m_parts.shortcuts->binding().needsAccessibility();
        capabilities.shortcutRegistered = m_parts.shortcuts->available();
    }
    return capabilities;
}

Readiness PageController::readiness() const {
    if (m_parts.readiness) return m_parts.readiness();
    Readiness readiness;
    readiness.capabilities = capabilities();
    if (const auto* speech = m_parts.speech) {
        if (speech->ready())
            readiness.model = Readiness::Model::ready();
        else if (speech->busy())
            readiness.model = Readiness::Model::preparing(speech->files()->progress());
    }
    return readiness;
}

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
    if (m_actions.reveal) m_actions.reveal(path);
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
