#pragma once

#include "kit/recognition/speech_transcribing.h"

namespace quillora {

class AppController;

// The controller's readiness actions: reading the permissions again and what that moves on,
// asking for the microphone, preparing the speech model and showing Setup. Main thread.
class SetupCommands {
public:
    explicit SetupCommands(AppController& app);
    SetupCommands(const SetupCommands&) = delete;
    SetupCommands& operator=(const SetupCommands&) = delete;

    void refreshPermissions();
    // What a permissions refresh moves on: the waiting session to ready, the paused queue.
    void followPermissions();
    void requestMicrophone();
    void prepareModel(bool download);
    // Opens Setup, unless a dictation, a test or a shortcut change holds the user's attention.
    void showSetup();

private:
    void modelPrepared();
    void modelFailed(const SpeechFailure& failure);

    AppController& m_app;
};

}  // namespace quillora
