#pragma once

#include "foundation/uptime_clock.h"
#include "kit/dictation/dictation_note.h"

#include <QCoroTask>

#include <functional>

namespace quillora {

class ContextsModel;
class DictationModel;
class HistoryModel;
class MediaImport;
class ModelSetupModel;
class PermissionsModel;
class TextInsertion;
class TranscriptionQueue;

// How the controller stops its work when the application quits. Main thread.
class QuitCommands {
public:
    // The longest a quit waits for a paste or an operation to finish, in seconds.
    static constexpr double quitWait = 3.0;

    struct Parts {
        DictationModel* dictation = nullptr;
        ModelSetupModel* speech = nullptr;
        TextInsertion* insertion = nullptr;
        PermissionsModel* permissions = nullptr;
        TranscriptionQueue* transcriptions = nullptr;
        MediaImport* imports = nullptr;
        HistoryModel* history = nullptr;
        HistoryModel* recordings = nullptr;
        ContextsModel* contexts = nullptr;
        UptimeClock clock;
        // Ends whatever holds the microphone: a test, a calibration, a dictation or the practice.
        std::function<void(const DictationNote::Reason&)> cancel;
        // Stops listening for the shortcut.
        std::function<void()> stopShortcut;
    };

    // Every pointer and callback must be set and the pointers outlive the commands.
    explicit QuitCommands(Parts parts);
    QuitCommands(const QuitCommands&) = delete;
    QuitCommands& operator=(const QuitCommands&) = delete;

    // Cancels what can be cancelled and waits for the rest, at most `quitWait`.
    QCoro::Task<void> finishInsertionBeforeQuit();
    // Ends what still pastes and gives the user's clipboard back from a paste not yet confirmed,
    // so that what a clipboard manager is then handed is the user's, not a transcript.
    void giveClipboardBack();
    // Stops every service and saves what is pending; the controller serves no more afterwards.
    void shutdown();

private:
    Parts m_parts;
};

}  // namespace quillora
