#include "app/models/app_state.h"

namespace quillora {

AppState::AppState(Parts parts, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_work(m_parts.work ? m_parts.work : new WorkState(this)) {
    connect(m_work, &WorkState::changed, this, &AppState::changed);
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
        connect(models, &Models::usesLanguageModelChanged, this, &AppState::languageModelInUseChanged);
}

bool AppState::languageModelInUse() const { return !m_parts.models || m_parts.models->usesLanguageModel(); }

void AppState::setValues(const Values& values) {
    if (values == m_values) return;
    m_values = values;
    Q_EMIT changed();
}

Capabilities AppState::capabilities() const {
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

Readiness AppState::readiness() const {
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

}  // namespace quillora
