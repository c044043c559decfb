#include "app/controller/dictation_commands.h"

#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/controller/app_controller.h"
#include "app/controller/setup_commands.h"
#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "app/models/language_settings.h"
#include "app/models/learner_job.h"
#include "context/contexts_model.h"
#include "kit/history/history_store.h"

namespace quillora {

namespace {

// Marks a press or retry as being handed over for as long as the scope lasts.
class Handling {
public:
    explicit Handling(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
    ~Handling() { m_flag = m_was; }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    bool& m_flag;
    bool m_was;
};

}  // namespace

DictationCommands::DictationCommands(AppController& app) : m_app(app) {}

DictationEnvironment DictationCommands::dictationEnvironment() {
    m_app.setupCommands().refreshPermissions();
    m_app.contexts().flushPendingSave();
    DictationEnvironment environment;
    environment.capabilities = m_app.permissions().capabilities();
    environment.mode = m_app.shortcuts().mode();
    environment.setupVisible = m_app.setupShown();
    environment.setupInFront = m_app.setupInFront();
    environment.busy = m_app.otherWork();
    return environment;
}

bool DictationCommands::beginRecording(const std::optional<ContextChoices>& choices,
                                       const std::optional<Language>& language) {
    const double pressed = m_app.clock().now();
    DictationModel& dictation = m_app.dictationModel();
    const std::optional<QUuid> before = dictation.session().id();
    {
        const Handling handling(m_handlingPress);
        m_app.transcriptions().pause();
        m_app.recordings().stopPlayback();
        m_app.learner().touch();
        const DictationEnvironment environment = dictationEnvironment();
        dictation.begin(environment, pressed, choices, language);
    }
    // An id left from a dictation still under way is no acceptance of this press; a refused
    // press never leaves the queue paused.
    const std::optional<QUuid> after = dictation.session().id();
    if (after) return after != before;
    m_app.transcriptions().resume();
    return false;
}

void DictationCommands::retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
                              const std::optional<Context>& writing) {
    DictationModel& dictation = m_app.dictationModel();
    {
        const Handling handling(m_handlingPress);
        m_app.transcriptions().pause();
        const DictationEnvironment environment = dictationEnvironment();
        dictation.retry(entry, language, writing, environment);
    }
    if (!dictation.session().id()) m_app.transcriptions().resume();
}

bool DictationCommands::canRetryResult() {
    DictationModel& dictation = m_app.dictationModel();
    return dictation.presenter().resultHasAudio() && !dictation.busy() && !m_app.otherWork() &&
           m_app.models().speech().ready() && !m_app.setupShown();
}

void DictationCommands::retryResult(const std::optional<Language>& language) {
    if (!canRetryResult()) return;
    DictationPresenter& presenter = m_app.dictationModel().presenter();
    const auto result = presenter.presentation().result();
    if (!result || !result->entryID) return;
    HistoryModel& history = m_app.historyModel();
    HistoryStore* store = history.store();
    if (!store) return;
    const auto found = store->entry(*result->entryID);
    if (!found) {
        const QString message = QStringLiteral("Couldn\u2019t read Dictations: ") + found.error().errorDescription();
        presenter.report(message);
        history.setError(message);
        return;
    }
    if (!*found) return;
    retry(*found, language, std::nullopt);
}

void DictationCommands::finish() { m_app.dictationModel().finish(); }

void DictationCommands::cancel(const DictationNote::Reason& reason) {
    m_app.shortcutHandler().reset();
    switch (m_app.captureModel().activity().kind()) {
    case CaptureActivity::Kind::calibration: m_app.microphoneCheck().stopCalibration(); return;
    case CaptureActivity::Kind::microphoneTest: m_app.microphoneCheck().stopTest(); return;
    case CaptureActivity::Kind::dictation:
    case CaptureActivity::Kind::practice:
    case CaptureActivity::Kind::idle: m_app.dictationModel().cancel(reason); return;
    }
}

void DictationCommands::cancelDictation() { cancel(DictationNote::Reason::Kind::cancelled); }

CapsuleActions DictationCommands::panelActions() {
    QPointer<DictationModel> dictation(&m_app.dictationModel());
    // The practice box's stop, cancel and dismiss, and the result's own actions.
    CapsuleActions actions = practiceActions();
    actions.copy = [dictation] {
        if (dictation) dictation->copyResult();
    };
    CapsuleActions::Retry retry;
    for (const Language& language : m_app.languageSettings().languages()) retry.languages.push_back(language);
    retry.enabled = canRetryResult();
    retry.run = m_app.served(&AppController::dictationCommands, &DictationCommands::retryResult);
    actions.retry = std::move(retry);
    actions.showInDictations =
        m_app.served(&AppController::dictationCommands, &DictationCommands::showResultInDictations);
    actions.openSettings = m_app.served(&AppController::dictationCommands, &DictationCommands::openSettings);
    return actions;
}

CapsuleActions DictationCommands::practiceActions() {
    QPointer<DictationModel> dictation(&m_app.dictationModel());
    CapsuleActions actions;
    actions.stop = [dictation] {
        if (dictation) dictation->finish();
    };
    actions.cancel = m_app.served(&AppController::dictationCommands, &DictationCommands::cancelDictation);
    actions.dismiss = [dictation] {
        if (dictation) dictation->presenter().dismiss();
    };
    return actions;
}

void DictationCommands::showResultInDictations() {
    if (!m_app.open) return;
    const auto& result = m_app.dictationModel().presenter().presentation().result();
    m_app.openAt(Destination::dictations(result ? result->entryID : std::nullopt));
}

void DictationCommands::openSettings() { m_app.openAt(Destination::settings()); }

void DictationCommands::setupVisibilityChanged(bool visible) {
    if (visible) return;
    PracticeModel& practice = m_app.dictationModel().practice();
    if (practice.running()) cancel(DictationNote::Reason::Kind::cancelled);
    if (auto* files = practice.files()) files->close();
    practice.setText(QString());
    practice.setSessionID(std::nullopt);
}

bool DictationCommands::recording() {
    const DictationState state = m_app.dictationModel().session().state();
    return state == DictationState::starting || state == DictationState::recording;
}

void DictationCommands::press() { beginRecording(); }

void DictationCommands::cancelByShortcut(ShortcutCancelReason reason) {
    switch (reason) {
    case ShortcutCancelReason::cancelled: cancel(DictationNote::Reason::Kind::cancelled); return;
    case ShortcutCancelReason::cancelledByAnotherKey:
        cancel(DictationNote::Reason::Kind::cancelledByAnotherKey);
        return;
    case ShortcutCancelReason::shortcutInterrupted: cancel(DictationNote::Reason::Kind::shortcutInterrupted); return;
    }
}

}  // namespace quillora
