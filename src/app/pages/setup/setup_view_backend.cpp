#include "app/pages/setup/setup_view_backend.h"

#include "app/pages/settings/model_files_texts.h"
#include "app/pages/settings/shortcut_control_backend.h"
#include "kit/models/model_spec.h"

#include <cmath>

namespace quillora {

bool startPractice(PageController& controller) {
    const AppState* state = controller.appState();
    if (!state->setupInFront() || !state->isReady() || state->dictationBusy() || state->otherWork()) return false;
    if (auto* presenter = controller.presenter()) presenter->dismiss();
    if (auto* practice = controller.practice()) practice->start();
    return true;
}

void SetupViewBackend::setController(PageController* controller) {
    if (!m_wiring.rewire(m_controller, controller)) return;
    m_practiceWanted = false;
    Q_EMIT controllerChanged();
    // The page's first look counts as a change.
    refresh();
}

void SetupViewBackend::setAppState(AppState* state) {
    if (!m_wiring.rewire(m_appState, state)) return;
    m_wiring.watch(&m_appState, state, &SetupViewBackend::refresh, &AppState::changed, &AppState::readinessChanged);
    m_wiring.watch(&m_appState, state, &SetupViewBackend::shortcutChanged, &AppState::changed,
                   &AppState::readinessChanged);
    Q_EMIT inputsChanged();
    Q_EMIT shortcutChanged();
    refresh();
}

void SetupViewBackend::setPractice(PracticeModel* practice) {
    if (!m_wiring.rewire(m_practice, practice)) return;
    // A closing session lets practice open again.
    m_wiring.watch(&m_practice, practice, &SetupViewBackend::refresh, &PracticeModel::sessionIDChanged);
    Q_EMIT inputsChanged();
    refresh();
}

void SetupViewBackend::setPermissions(PermissionState* permissions) {
    if (!m_wiring.rewire(m_permissions, permissions)) return;
    m_wiring.watch(&m_permissions, permissions, &SetupViewBackend::refresh, &PermissionState::changed);
    Q_EMIT inputsChanged();
    refresh();
}

void SetupViewBackend::setSpeech(ModelSetupModel* speech) {
    if (!m_wiring.rewire(m_speech, speech)) return;
    m_wiring.watch(&m_speech, speech, &SetupViewBackend::refresh, &ModelSetupModel::statusChanged,
                   &ModelSetupModel::failureChanged, &ModelSetupModel::busyChanged, &ModelSetupModel::readyChanged);
    Q_EMIT inputsChanged();
    refresh();
}

void SetupViewBackend::setHistory(HistoryModel* history) {
    if (!m_wiring.rewire(m_history, history)) return;
    m_wiring.watch(&m_history, history, &SetupViewBackend::storeWarningChanged, &HistoryModel::errorChanged);
    Q_EMIT inputsChanged();
    Q_EMIT storeWarningChanged();
}

void SetupViewBackend::setLanguages(LanguageSettings* languages) {
    if (!m_wiring.rewire(m_languages, languages)) return;
    // The model's detail lists the languages too.
    for (auto notify : {&SetupViewBackend::languagesChanged, &SetupViewBackend::changed})
        m_wiring.watch(&m_languages, languages, notify, &LanguageSettings::languagesChanged);
    Q_EMIT inputsChanged();
    Q_EMIT languagesChanged();
    Q_EMIT changed();
}

void SetupViewBackend::setShortcuts(ShortcutSettings* shortcuts) {
    if (!m_wiring.rewire(m_shortcuts, shortcuts)) return;
    m_wiring.watch(&m_shortcuts, shortcuts, &SetupViewBackend::shortcutChanged, &ShortcutSettings::modeChanged,
                   &ShortcutSettings::capturingChanged, &ShortcutSettings::statusChanged,
                   &ShortcutSettings::proposalChanged);
    Q_EMIT inputsChanged();
    Q_EMIT shortcutChanged();
}

void SetupViewBackend::setPrivacy(PrivacyModel* privacy) {
    if (!m_wiring.rewire(m_privacy, privacy)) return;
    m_wiring.watch(&m_privacy, privacy, &SetupViewBackend::changed, &PrivacyModel::grantsChanged);
    Q_EMIT inputsChanged();
    Q_EMIT changed();
}

void SetupViewBackend::refresh() {
    Q_EMIT changed();
    watchPractice();
}

void SetupViewBackend::setEditingLanguages(bool editing) {
    if (editing == m_editingLanguages) return;
    m_editingLanguages = editing;
    Q_EMIT editingLanguagesChanged();
}

bool SetupViewBackend::practiceWanted() const {
    if (!m_controller || !m_appState) return false;
    return m_appState->setupInFront() && m_appState->isReady() && !m_appState->dictationBusy() &&
           !m_appState->otherWork() && !(m_practice && m_practice->running());
}

void SetupViewBackend::watchPractice() {
    const bool wanted = practiceWanted();
    const bool rose = wanted && !m_practiceWanted;
    m_practiceWanted = wanted;
    if (rose && m_controller) startPractice(*m_controller);
}

QString SetupViewBackend::title() const {
    return m_appState && m_appState->isReady() ? QStringLiteral("Ready to dictate") : QStringLiteral("Almost ready");
}

QString SetupViewBackend::detail() {
    return QStringLiteral(
        "Speech is recognized on this computer; nothing is sent to a server. Accessibility is optional but "
        "recommended.");
}

QString SetupViewBackend::storeWarning() const {
    if (!m_history || m_history->store() || m_history->error().isEmpty()) return {};
    return m_history->error();
}

bool SetupViewBackend::accessibilityGranted() const { return m_permissions && m_permissions->accessibility(); }

QString SetupViewBackend::accessibilityDetail() const {
    if (accessibilityGranted())
        return QStringLiteral(
            "Pastes into the field you were in, and reads the window you dictate into, to pick what you’re writing.");
    return QStringLiteral(
        "Recommended. Pastes into the field you were in and reads the window you dictate into, to pick what you’re "
        "writing. Without it, results are copied for you to paste. Quillora turns on your desktop’s accessibility support to allow it.");
}

bool SetupViewBackend::microphoneGranted() const { return m_appState && m_appState->microphoneAllowed(); }

bool SetupViewBackend::modelReady() const { return m_speech && m_speech->ready(); }

QString SetupViewBackend::modelDetail() const {
    const ModelSetupModel* speech = m_speech;
    const QString listed = m_languages ? m_languages->listed() : QString();
    if (speech && speech->ready())
        return QStringLiteral("Recognizes %1. Runs on this computer and works offline.").arg(listed);
    if (speech && speech->busy()) return speech->status();
    if (speech && !speech->failure().isEmpty())
        return QStringLiteral("Setup failed: %1 Files already verified are kept.").arg(speech->failure());
    return QStringLiteral("Recognizes %1. A one-time download of about %2, then it works offline.")
        .arg(listed, ModelSpec::speech().size());
}

QString SetupViewBackend::modelControl() const {
    const ModelSetupModel* speech = m_speech;
    if (speech && speech->ready()) return QStringLiteral("ready");
    if (!speech || !speech->busy()) return QStringLiteral("button");
    const double p = progress();
    return p > 0 && p < 1 ? QStringLiteral("progress") : QStringLiteral("spinner");
}

QString SetupViewBackend::modelButton() const {
    const ModelSetupModel* speech = m_speech;
    return speech && !speech->failure().isEmpty() ? QStringLiteral("Try Again") : QStringLiteral("Download");
}

bool SetupViewBackend::modelButtonEnabled() const { return m_appState && m_appState->canPrepareModel(); }

double SetupViewBackend::progress() const {
    const ModelFiles* files = PageWiring::part(m_speech, &ModelSetupModel::files);
    const double p = files ? files->progress() : 0;
    return std::isfinite(p) ? p : 0;
}

QString SetupViewBackend::progressText() const { return percentText(progress()); }

bool SetupViewBackend::canCancelDownload() const {
    const ModelFiles* files = PageWiring::part(m_speech, &ModelSetupModel::files);
    return m_speech && m_speech->busy() && files && files->state().kind == ModelFiles::State::Case::downloading;
}

void SetupViewBackend::cancelDownload() {
    if (canCancelDownload()) m_speech->cancel();
}

QString SetupViewBackend::languagesDetail() const { return m_languages ? m_languages->detail() : QString(); }

QString SetupViewBackend::shortcutDetail() const {
    if (!m_appState || !m_shortcuts) return {};
    return shortcutSummary(*m_shortcuts, m_appState->capabilities());
}

bool SetupViewBackend::shortcutDone() const {
    return m_appState && m_appState->capabilities().shortcut().isAvailable();
}

bool SetupViewBackend::showsLanguageModel() const {
    return m_privacy && m_privacy->grants().value(Grant::languageModel);
}

QString SetupViewBackend::featuresText() {
    return QStringLiteral(
               "Each reads from other apps or uses memory and storage, so you choose it here. Dictation works with "
               "all of them off, and you can change them any time in %1.")
        .arg(QStringLiteral("Settings → ") + QStringLiteral("Privacy & Resources"));
}

}  // namespace quillora
