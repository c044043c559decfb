#include "app/pages/settings/shortcut_control_backend.h"

#include "app/pages/page_controller.h"
#include "kit/dictation/dictation_trigger.h"

#include <QVariantMap>

namespace quillora {

QString shortcutSummary(const ShortcutSettings& settings, const Capabilities& capabilities) {
    if (settings.capturing() || settings.proposal()) return settings.status();
    if (capabilities.shortcutNeedsAccessibility && !capabilities.permissions.accessibility)
        return QStringLiteral(
            "Needs Accessibility, because it has no regular key or uses Fn. Allow it, or change the "
            "shortcut.");
    if (!capabilities.shortcutRegistered) return QStringLiteral("Unavailable. Another app may be using it.");
    if (capabilities.paste().isAvailable()) return DictationTriggerTexts::explanation(settings.mode(), true);
    return DictationTriggerTexts::explanation(settings.mode(), false) +
           QStringLiteral(" Allow Accessibility to paste instead.");
}

ShortcutControlBackend::ShortcutControlBackend(QObject* parent) : QObject(parent) {}

void ShortcutControlBackend::setSettings(ShortcutSettings* settings) {
    if (!m_wiring.rewire(m_settings, settings)) return;
    m_wiring.watch(&m_settings, settings, &ShortcutControlBackend::changed, &ShortcutSettings::bindingChanged,
                   &ShortcutSettings::modeChanged, &ShortcutSettings::capturingChanged,
                   &ShortcutSettings::statusChanged, &ShortcutSettings::applyingChanged,
                   &ShortcutSettings::proposalChanged, &ShortcutSettings::availableChanged);
    Q_EMIT settingsChanged();
    Q_EMIT changed();
}

PageController* ShortcutControlBackend::controller() const { return m_controller; }

void ShortcutControlBackend::setController(PageController* controller) {
    if (!m_wiring.rewire(m_controller, controller)) return;
    if (controller)
        requestAccessibility = [controller = QPointer<PageController>(controller)] {
            if (controller) controller->requestAccessibility();
        };
    Q_EMIT settingsChanged();
}

void ShortcutControlBackend::setAppState(AppState* state) {
    if (!m_wiring.rewire(m_appState, state)) return;
    if (state) {
        const auto follow = [this, state] {
            setCapabilities(state->capabilities());
            setCanChange(state->canChangeShortcut());
        };
        m_wiring.watch(&m_appState, state, follow, &AppState::readinessChanged, &AppState::changed);
        follow();
    }
    Q_EMIT appStateChanged();
}

void ShortcutControlBackend::setCapabilities(const Capabilities& capabilities) {
    if (capabilities == m_capabilities) return;
    m_capabilities = capabilities;
    Q_EMIT changed();
}

void ShortcutControlBackend::setCanChange(bool canChange) {
    if (canChange == m_canChange) return;
    m_canChange = canChange;
    Q_EMIT changed();
}

QStringList ShortcutControlBackend::keys() const {
    return m_settings ? m_settings->keys(m_settings->binding()) : QStringList();
}

bool ShortcutControlBackend::showsTryAgain() const {
    if (capturing()) return false;
    const Availability availability = m_capabilities.shortcut();
    const auto& reason = availability.reason();
    return reason && reason->kind() == Availability::Reason::Kind::notRegistered;
}

QString ShortcutControlBackend::summary() const {
    return m_settings ? shortcutSummary(*m_settings, m_capabilities) : QString();
}

QString ShortcutControlBackend::sheet() const {
    if (!m_settings || !m_settings->proposal()) return {};
    return m_settings->proposal()->blocker ? QStringLiteral("blocked") : QStringLiteral("confirm");
}

QString ShortcutControlBackend::proposalID() const {
    return m_settings && m_settings->proposal() ? m_settings->proposal()->id.toString(QUuid::WithoutBraces) : QString();
}

QString ShortcutControlBackend::proposalTitle() const {
    return m_settings && m_settings->proposal() ? m_settings->proposal()->title : QString();
}

QString ShortcutControlBackend::proposalExplanation() const {
    return m_settings && m_settings->proposal() ? m_settings->proposal()->explanation : QString();
}

QStringList ShortcutControlBackend::proposalKeys() const {
    return m_settings && m_settings->proposal() ? m_settings->keys(m_settings->proposal()->binding) : QStringList();
}

QString ShortcutControlBackend::blocker() const {
    if (!m_settings || !m_settings->proposal() || !m_settings->proposal()->blocker) return {};
    return *m_settings->proposal()->blocker == ShortcutBlocker::needsAccessibility
               ? QStringLiteral("needsAccessibility")
               : QStringLiteral("unsupported");
}

QVariantList ShortcutControlBackend::applications() const {
    QVariantList list;
    if (!m_settings || !m_settings->proposal()) return list;
    for (const ShortcutApplication& application : m_settings->proposal()->applications)
        list << QVariantMap{{QStringLiteral("id"), application.id}, {QStringLiteral("name"), application.name}};
    return list;
}

void ShortcutControlBackend::beginCapture() {
    if (m_settings && m_canChange) m_settings->beginCapture();
}

void ShortcutControlBackend::cancelCapture() {
    if (m_settings) m_settings->cancelCapture();
}

void ShortcutControlBackend::retry() {
    if (m_settings) m_settings->retry();
}

void ShortcutControlBackend::dismissProposal() {
    if (m_settings) m_settings->dismissProposal();
}

void ShortcutControlBackend::captureAnother() {
    if (m_settings) m_settings->captureAnother();
}

void ShortcutControlBackend::allowAccessibility() {
    if (requestAccessibility) requestAccessibility();
}

void ShortcutControlBackend::apply(int applicationID) {
    if (!m_settings || !m_settings->proposal()) return;
    std::optional<ShortcutApplication> quitting;
    if (applicationID >= 0) {
        for (const ShortcutApplication& application : m_settings->proposal()->applications)
            if (application.id == applicationID) quitting = application;
        if (!quitting) return;
    }
    // The settings own the task; it runs on the main thread and needs no one to await it.
    [[maybe_unused]] auto task = m_settings->apply(quitting);
}

}  // namespace quillora
