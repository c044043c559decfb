#include "app/controller/app_controller.h"

#include <QLocale>

#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "app/models/language_settings.h"
#include "app/models/learner_job.h"
#include "audio/voice_calibration.h"
#include "context/contexts_model.h"
#include "kit/dictation/readiness_texts.h"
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

DictationEnvironment AppController::dictationEnvironment() {
    refreshPermissions();
    flushContexts();
    DictationEnvironment environment;
    environment.capabilities = m_permissions->capabilities();
    environment.mode = m_shortcuts->mode();
    environment.setupVisible = setupShown();
    environment.setupInFront = setupInFront();
    environment.busy = otherWork();
    return environment;
}

bool AppController::beginRecording(const std::optional<ContextChoices>& choices,
                                   const std::optional<Language>& language) {
    const double pressed = m_clock.now();
    DictationModel& dictation = dictationModel();
    const std::optional<QUuid> before = dictation.session().id();
    {
        const Handling handling(m_handlingPress);
        transcriptions().pause();
        m_recordings->stopPlayback();
        learner().touch();
        const DictationEnvironment environment = dictationEnvironment();
        dictation.begin(environment, pressed, choices, language);
    }
    // An id left from a dictation still under way is no acceptance of this press; a refused
    // press never leaves the queue paused.
    const std::optional<QUuid> after = dictation.session().id();
    if (after) return after != before;
    transcriptions().resume();
    return false;
}

void AppController::retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
                          const std::optional<Context>& writing) {
    DictationModel& dictation = dictationModel();
    {
        const Handling handling(m_handlingPress);
        transcriptions().pause();
        const DictationEnvironment environment = dictationEnvironment();
        dictation.retry(entry, language, writing, environment);
    }
    if (!dictation.session().id()) transcriptions().resume();
}

bool AppController::canRetryResult() {
    DictationModel& dictation = dictationModel();
    return dictation.presenter().resultHasAudio() && !dictation.busy() && !otherWork() &&
           m_models->speech().ready() && !setupShown();
}

void AppController::retryResult(const std::optional<Language>& language) {
    if (!canRetryResult()) return;
    DictationPresenter& presenter = dictationModel().presenter();
    const auto result = presenter.presentation().result();
    if (!result || !result->entryID) return;
    HistoryStore* store = m_historyModel->store();
    if (!store) return;
    const auto found = store->entry(*result->entryID);
    if (!found) {
        const QString message = QStringLiteral("Couldn\u2019t read Dictations: ") + found.error().description();
        presenter.report(message);
        m_historyModel->setError(message);
        return;
    }
    if (!*found) return;
    retry(*found, language, std::nullopt);
}

CapsuleActions AppController::panelActions() {
    QPointer<AppController> self(this);
    QPointer<DictationModel> dictation(&dictationModel());
    // The practice box's stop, cancel and dismiss, and the result's own actions.
    CapsuleActions actions = practiceActions();
    actions.copy = [dictation] {
        if (dictation) dictation->copyResult();
    };
    CapsuleActions::Retry retry;
    for (const Language& language : m_languageSettings->languages()) retry.languages.push_back(language);
    retry.enabled = canRetryResult();
    retry.run = [self](std::optional<Language> language) {
        if (live(self)) self->retryResult(language);
    };
    actions.retry = std::move(retry);
    actions.showInDictations = [self] {
        if (!live(self) || !self->open) return;
        const auto& result = self->dictationModel().presenter().presentation().result();
        self->openAt(Destination::dictations(result ? result->entryID : std::nullopt));
    };
    actions.openSettings = [self] {
        if (live(self)) self->openAt(Destination::settings());
    };
    return actions;
}

CapsuleActions AppController::practiceActions() {
    QPointer<AppController> self(this);
    QPointer<DictationModel> dictation(&dictationModel());
    CapsuleActions actions;
    actions.stop = [dictation] {
        if (dictation) dictation->finish();
    };
    actions.cancel = [self] {
        if (live(self)) self->cancel(DictationNote::Reason::Kind::cancelled);
    };
    actions.dismiss = [dictation] {
        if (dictation) dictation->presenter().dismiss();
    };
    return actions;
}

MenuStatus AppController::menuStatus() {
    DictationModel& dictation = dictationModel();
    const DictationState state = dictation.session().state();
    const DictationPresenter& presenter = dictation.presenter();
    const Readiness ready = readiness();
    const std::optional<Language> pinned = m_languageSettings->pinnedLanguage();
    const QString shortcut = m_shortcuts->shortcutName();
    const DictationTriggerMode mode = m_shortcuts->mode();
    const auto& result = presenter.presentation().result();
    const bool canRetry = canRetryResult();

    return MenuStatus::make(state, presenter.message(), ready, pinned, shortcut, mode, presenter.latestText(), result,
                            canRetry);
}

void AppController::toggleMicrophoneTest() {
    if (m_captureModel->activity() == CaptureActivity::microphoneTest()) {
        m_microphoneCheck->stopTest();
        return;
    }
    if (dictationBusy() || otherWork() || !m_permissions->capabilities().permissions.microphone) return;
    m_historyModel->stopPlayback();
    m_microphoneCheck->startTest();
}

void AppController::startCalibration() {
    if (dictationBusy() || otherWork() || !m_permissions->capabilities().permissions.microphone) return;
    m_historyModel->stopPlayback();
    m_microphoneCheck->startCalibration();
}

void AppController::resetCalibration() {
    if (dictationBusy() || otherWork()) return;
    const auto input = m_captureModel->input();
    // Following the system's default names no microphone of its own.
    if (!input || input->followsDefault || input->id.isEmpty()) return;
    VoiceCalibrations(m_captureModel->defaults()).remove(input->id);
    m_microphoneCheck->setCalibrationNote(QStringLiteral("The indicator adapts to this microphone automatically."));
}

}  // namespace quillora
