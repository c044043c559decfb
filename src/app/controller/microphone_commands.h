#pragma once

#include <functional>

namespace quillora {

class CaptureModel;
class HistoryModel;
class MicrophoneCheck;
class PermissionsModel;

// The controller's microphone actions from Setup and the settings: the test and the voice
// calibration, each refused while a dictation or other work holds the microphone. Main thread.
class MicrophoneCommands {
public:
    struct Parts {
        CaptureModel* capture = nullptr;
        MicrophoneCheck* check = nullptr;
        // Its playback stops before the microphone opens.
        HistoryModel* history = nullptr;
        PermissionsModel* permissions = nullptr;
        // A dictation, a microphone test, a model preparation or a shortcut change is under way.
        std::function<bool()> busy = [] { return false; };
    };

    // Every pointer must be set and outlive the commands.
    explicit MicrophoneCommands(Parts parts);
    MicrophoneCommands(const MicrophoneCommands&) = delete;
    MicrophoneCommands& operator=(const MicrophoneCommands&) = delete;

    // Starts the microphone test, or stops it when it runs.
    void toggleMicrophoneTest();
    void startCalibration();
    // Forgets the chosen microphone's calibration.
    void resetCalibration();

private:
    Parts m_parts;
};

}  // namespace quillora
