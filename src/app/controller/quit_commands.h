#pragma once

#include <QCoroTask>

namespace quillora {

class AppController;

// How the controller stops its work when the application quits. Main thread.
class QuitCommands {
public:
    // The longest a quit waits for a paste or an operation to finish, in seconds.
    static constexpr double quitWait = 3.0;

    explicit QuitCommands(AppController& app);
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
    AppController& m_app;
};

}  // namespace quillora
