#pragma once

namespace quillora {

class AppController;

// The controller's microphone actions from Setup and the settings: the test and the voice
// calibration, each refused while a dictation or other work holds the microphone. Main thread.
class MicrophoneCommands {
public:
    explicit MicrophoneCommands(AppController& app);
    MicrophoneCommands(const MicrophoneCommands&) = delete;
    MicrophoneCommands& operator=(const MicrophoneCommands&) = delete;

    // Starts the microphone test, or stops it when it runs.
    void toggleMicrophoneTest();
    void startCalibration();
    // Forgets the chosen microphone's calibration.
    void resetCalibration();

private:
    AppController& m_app;
};

}  // namespace quillora
