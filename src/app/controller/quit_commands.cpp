#include "app/controller/quit_commands.h"

#include "app/controller/media_import.h"
#include "app/controller/permissions_model.h"
#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "context/contexts_model.h"
#include "desktop/insertion/text_insertion.h"
#include "kit/history/transcription_queue.h"
#include "speech/model_setup_model.h"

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

QuitCommands::QuitCommands(Parts parts) : m_parts(std::move(parts)) {}

QCoro::Task<void> QuitCommands::finishInsertionBeforeQuit() {
    // A paste under way is left to finish.
    if (m_parts.dictation->session().state() != DictationState::inserting)
        m_parts.cancel(DictationNote::Reason::Kind::quit);
    m_parts.speech->cancel();

    auto race = std::make_shared<QuitRace>();
    const QFuture<void> decided = race->done.future();
    (void)awaitOperation(QPointer<DictationModel>(m_parts.dictation), race);
    if (!race->ended) (void)awaitDeadline(m_parts.clock, race);
    co_await decided;
}

void QuitCommands::giveClipboardBack() {
    m_parts.cancel(DictationNote::Reason::Kind::quit);
    m_parts.insertion->restoreClipboard();
}

void QuitCommands::shutdown() {
    m_parts.permissions->accessibilityPreparation().shutdown();
    if (auto* files = m_parts.dictation->practice().files()) files->close();
    m_parts.cancel(DictationNote::Reason::Kind::quit);
    m_parts.transcriptions->pause();
    // A conversion would otherwise hold the process's end until it finished.
    m_parts.imports->stop();
    m_parts.recordings->close();
    m_parts.contexts->flushPendingSave();
    m_parts.stopShortcut();
    m_parts.insertion->restoreClipboard();
    m_parts.history->close();
}

}  // namespace quillora
