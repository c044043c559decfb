#pragma once

#include "app/controller/served.h"
#include "kit/recognition/speech_transcribing.h"

#include <functional>

namespace quillora {

class CaptureModel;
class Destination;
class DictationModel;
class HistoryModel;
class ModelSetupModel;
class PermissionsModel;
class ShortcutSettings;
class TranscriptionQueue;

// The controller's readiness actions: reading the permissions again and what that moves on,
// asking for the microphone, preparing the speech model and showing Setup. Main thread.
class SetupCommands {
public:
    struct Parts {
        PermissionsModel* permissions = nullptr;
        ModelSetupModel* speech = nullptr;
        // Its store being open is what readies the session.
        HistoryModel* history = nullptr;
        DictationModel* dictation = nullptr;
        TranscriptionQueue* transcriptions = nullptr;
        CaptureModel* capture = nullptr;
        ShortcutSettings* shortcuts = nullptr;
        // A press or a retry is being handed to the dictation model.
        std::function<bool()> handlingPress = [] { return false; };
        // Nothing busy stands in the way of preparing the speech model, and the store is open.
        std::function<bool()> canPrepareModel = [] { return true; };
        // The main window is open and shows Setup.
        std::function<bool()> setupShown = [] { return false; };
        // A microphone test or calibration runs or is closing.
        std::function<bool()> microphoneCheckRuns = [] { return false; };
        // Shows the main window at a destination; does nothing before the shell installed one.
        std::function<void(const Destination&)> open = [](const Destination&) {};
        // False once the controller no longer serves: the permission and model answers are dropped.
        std::function<bool()> serves = [] { return true; };
    };

    // Every pointer must be set and outlive the commands.
    explicit SetupCommands(Parts parts);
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

    Parts m_parts;
    const Served m_served;
};

}  // namespace quillora
