#include "app/controller/quit_commands.h"

#include "app/controller/app_controller.h"
#include "app/controller/dictation_commands.h"
#include "app/controller/media_import.h"
#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "context/contexts_model.h"
#include "desktop/insertion/text_insertion.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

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
    co_await clock.sleepAsync(UptimeClock::Duration(QuitCommands::quitWait), race->sleep.get_token());
    race->end();
}

}  // namespace

QuitCommands::QuitCommands(AppController& app) : m_app(app) {}

QCoro::Task<void> QuitCommands::finishInsertionBeforeQuit() {
    // A paste under way is left to finish.
    if (m_app.dictationModel().session().state() != DictationState::inserting)
        m_app.dictationCommands().cancel(DictationNote::Reason::Kind::quit);
    m_app.models().speech().cancel();

    auto race = std::make_shared<QuitRace>();
    const QFuture<void> decided = race->done.future();
    (void)awaitOperation(QPointer<DictationModel>(&m_app.dictationModel()), race);
    if (!race->ended) (void)awaitDeadline(m_app.clock(), race);
    co_await decided;
}

void QuitCommands::giveClipboardBack() {
    m_app.dictationCommands().cancel(DictationNote::Reason::Kind::quit);
    m_app.textInsertion().restoreClipboard();
}

void QuitCommands::shutdown() {
    m_app.permissions().accessibilityPreparation().shutdown();
    if (auto* files = m_app.dictationModel().practice().files()) files->close();
    m_app.dictationCommands().cancel(DictationNote::Reason::Kind::quit);
    m_app.transcriptions().pause();
    // A conversion would otherwise hold the process's end until it finished.
    m_app.mediaImport().stop();
    m_app.recordings().close();
    m_app.contexts().flushPendingSave();
    m_app.shortcutHandler().stop();
    m_app.textInsertion().restoreClipboard();
    m_app.historyModel().close();
}

}  // namespace quillora
