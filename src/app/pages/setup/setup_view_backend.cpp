#include "app/pages/setup/setup_view_backend.h"

#include "app/pages/settings/model_files_texts.h"
#include "app/pages/settings/shortcut_control_backend.h"
#include "kit/models/model_spec.h"

#include <cmath>

namespace quillora {

bool startPractice(PageController& controller) {
    if (!controller.setupInFront() || !controller.isReady() || controller.dictationBusy() || controller.otherWork())
        return false;
    if (auto* presenter = controller.presenter()) presenter->dismiss();
    if (auto* practice = controller.practice()) practice->start();
    return true;
}

void SetupViewBackend::setController(PageController* controller) {
    if (controller == m_controller) return;
    for (const auto& connection : m_connections) disconnect(connection);
    m_connections.clear();
    m_controller = controller;
    m_practiceWanted = false;
    if (controller) {
        const auto notify = [this] {
            Q_EMIT changed();
            watchPractice();
        };
        m_connections.push_back(connect(controller, &PageController::changed, this, notify));
        m_connections.push_back(connect(controller, &PageController::readinessChanged, this, notify));
        if (auto* speech = controller->speech()) {
            for (auto signal : {&ModelSetupModel::statusChanged, &ModelSetupModel::failureChanged,
                                &ModelSetupModel::busyChanged, &ModelSetupModel::readyChanged})
                m_connections.push_back(connect(speech, signal, this, notify));
        }
        if (auto* history = controller->history())
            m_connections.push_back(connect(history, &HistoryModel::errorChanged, this, notify));
        if (auto* languages = controller->languages())
            m_connections.push_back(connect(languages, &LanguageSettings::languagesChanged, this, notify));
        if (auto* shortcuts = controller->shortcuts())
            for (auto signal : {&ShortcutSettings::modeChanged, &ShortcutSettings::capturingChanged,
                                &ShortcutSettings::statusChanged, &ShortcutSettings::proposalChanged})
                m_connections.push_back(connect(shortcuts, signal, this, notify));
        if (auto* practice = controller->practice())
            m_connections.push_back(connect(practice, &PracticeModel::sessionIDChanged, this, notify));
    }
    Q_EMIT controllerChanged();
    Q_EMIT changed();
    // The page's first look counts as a change.
    watchPractice();
}

void SetupViewBackend::setEditingLanguages(bool editing) {
    if (editing == m_editingLanguages) return;
    m_editingLanguages = editing;
    Q_EMIT editingLanguagesChanged();
}

bool SetupViewBackend::practiceWanted() const {
    if (!m_controller) return false;
    const auto* practice = m_controller->practice();
    return m_controller->setupInFront() && m_controller->isReady() && !m_controller->dictationBusy() &&
           !m_controller->otherWork() && !(practice && practice->running());
}

void SetupViewBackend::watchPractice() {
    const bool wanted = practiceWanted();
    const bool rose = wanted && !m_practiceWanted;
    m_practiceWanted = wanted;
    if (rose && m_controller) startPractice(*m_controller);
}

QString SetupViewBackend::title() const {
    return m_controller && m_controller->isReady() ? QStringLiteral("Ready to dictate") : QStringLiteral("Almost ready");
}

QString SetupViewBackend::detail() {
    return QStringLiteral(
        "Speech is recognized on this computer; nothing is sent to a server. Accessibility is optional but "
        "recommended.");
}

QString SetupViewBackend::storeWarning() const {
    const auto* history = m_controller ? m_controller->history() : nullptr;
    if (!history || history->store() || history->error().isEmpty()) return {};
    return history->error();
}

bool SetupViewBackend::accessibilityGranted() const {
    return m_controller && m_controller->permissions() && m_controller->permissions()->accessibility();
}

QString SetupViewBackend::accessibilityDetail() const {
    if (accessibilityGranted())
        return QStringLiteral(
            "Pastes into the field you were in, and reads the window you dictate into, to pick what you’re writing.");
    return QStringLiteral(
        "Recommended. Pastes into the field you were in and reads the window you dictate into, to pick what you’re "
        "writing. Without it, results are copied for you to paste. Quillora turns on your desktop’s accessibility support to allow it.");
}

bool SetupViewBackend::microphoneGranted() const { return m_controller && m_controller->microphoneAllowed(); }

bool SetupViewBackend::modelReady() const {
    return m_controller && m_controller->speech() && m_controller->speech()->ready();
}

QString SetupViewBackend::modelDetail() const {
    const auto* speech = m_controller ? m_controller->speech() : nullptr;
    const QString listed = m_controller && m_controller->languages() ? m_controller->languages()->listed() : QString();
    if (speech && speech->ready())
        return QStringLiteral("Recognizes %1. Runs on this computer and works offline.").arg(listed);
    if (speech && speech->busy()) return speech->status();
    if (speech && !speech->failure().isEmpty())
        return QStringLiteral("Setup failed: %1 Files already verified are kept.").arg(speech->failure());
    return QStringLiteral("Recognizes %1. A one-time download of about %2, then it works offline.")
        .arg(listed, ModelSpec::speech().size());
}

QString SetupViewBackend::modelControl() const {
    const auto* speech = m_controller ? m_controller->speech() : nullptr;
    if (speech && speech->ready()) return QStringLiteral("ready");
    if (!speech || !speech->busy()) return QStringLiteral("button");
    const double p = progress();
    return p > 0 && p < 1 ? QStringLiteral("progress") : QStringLiteral("spinner");
}

QString SetupViewBackend::modelButton() const {
    const auto* speech = m_controller ? m_controller->speech() : nullptr;
    return speech && !speech->failure().isEmpty() ? QStringLiteral("Try Again") : QStringLiteral("Download");
}

bool SetupViewBackend::modelButtonEnabled() const { return m_controller && m_controller->canPrepareModel(); }

double SetupViewBackend::progress() const {
    const auto* files = m_controller ? m_controller->speechFiles() : nullptr;
    const double p = files ? files->progress() : 0;
    return std::isfinite(p) ? p : 0;
}

QString SetupViewBackend::progressText() const { return percentText(progress()); }

QString SetupViewBackend::languagesDetail() const {
    return m_controller && m_controller->languages() ? m_controller->languages()->detail() : QString();
}

QString SetupViewBackend::shortcutDetail() const {
    if (!m_controller || !m_controller->shortcuts()) return {};
    return shortcutSummary(*m_controller->shortcuts(), m_controller->capabilities());
}

bool SetupViewBackend::shortcutDone() const {
    return m_controller && m_controller->capabilities().shortcut().isAvailable();
}

bool SetupViewBackend::showsLanguageModel() const {
    return m_controller && m_controller->privacy() && m_controller->privacy()->grants().value(Grant::languageModel);
}

QString SetupViewBackend::featuresText() {
    return QStringLiteral(
               "Each reads from other apps or uses memory and storage, so you choose it here. Dictation works with "
               "all of them off, and you can change them any time in %1.")
        .arg(QStringLiteral("Settings → ") + QStringLiteral("Privacy & Resources"));
}

}  // namespace quillora
