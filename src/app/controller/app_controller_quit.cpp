#include "app/controller/app_controller.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/controller/media_import.h"
#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "context/contexts_model.h"
#include "desktop/insertion/text_insertion.h"

namespace quillora {

namespace {

// Two waiters, of which the first to end decides; the other is no longer awaited.
struct QuitRace {
    QPromise<void> done;
    bool ended = false;
    std::stop_source sleep;

    QuitRace() { done.start(); }
    void end() {
        if (ended) return;
        ended = true;
        sleep.request_stop();
        done.finish();
    }
};

QCoro::Task<void> awaitOperation(QPointer<DictationModel> dictation, std::shared_ptr<QuitRace> race) {
    if (dictation) co_await dictation->waitForCurrentOperation();
    race->end();
}

QCoro::Task<void> awaitDeadline(UptimeClock clock, std::shared_ptr<QuitRace> race) {
    co_await clock.sleepAsync(UptimeClock::Duration(AppController::quitWait), race->sleep.get_token());
    race->end();
}

}  // namespace

void AppController::cancel(const DictationNote::Reason& reason) {
    shortcutHandler().reset();
    switch (m_captureModel->activity().kind()) {
        case CaptureActivity::Kind::calibration:
            m_microphoneCheck->stopCalibration();
            return;
        case CaptureActivity::Kind::microphoneTest:
            m_microphoneCheck->stopTest();
            return;
        case CaptureActivity::Kind::dictation:
        case CaptureActivity::Kind::practice:
        case CaptureActivity::Kind::idle:
            dictationModel().cancel(reason);
            return;
    }
}

QCoro::Task<void> AppController::finishInsertionBeforeQuit() {
    // A paste under way is left to finish.
    if (dictationModel().session().state() != DictationState::inserting) cancel(DictationNote::Reason::Kind::quit);
    m_models->speech().cancel();

    auto race = std::make_shared<QuitRace>();
    const QFuture<void> decided = race->done.future();
    (void)awaitOperation(QPointer<DictationModel>(&dictationModel()), race);
    if (!race->ended) (void)awaitDeadline(m_clock, race);
    co_await decided;
}

void AppController::shutdown() {
    m_permissions->accessibilityPreparation().shutdown();
    if (auto* files = dictationModel().practice().files()) files->close();
    cancel(DictationNote::Reason::Kind::quit);
    transcriptions().pause();
    // A conversion would otherwise hold the process's end until it finished.
    m_mediaImport->stop();
    m_recordings->close();
    flushContexts();
    shortcutHandler().stop();
    m_textInsertion->restoreClipboard();
    m_historyModel->close();
}

}  // namespace quillora
