#pragma once

#include "app/controller/served.h"
#include "app/indicator/capsule_actions.h"
#include "context/contexts/context.h"
#include "desktop/shortcut/shortcut_handler.h"
#include "foundation/uptime_clock.h"
#include "kit/dictation/dictation_note.h"
#include "kit/dictation/language.h"
#include "kit/history/history_entry.h"

#include <functional>
#include <optional>

namespace quillora {

class CaptureModel;
class ContextsModel;
class Destination;
class DictationModel;
class HistoryModel;
class LanguageSettings;
class LearnerJob;
class MicrophoneCheck;
class ModelSetupModel;
class PermissionsModel;
class ShortcutSettings;
class TranscriptionQueue;
struct DictationEnvironment;

// The controller's dictation actions: the shortcut's press, release and cancel, a retry, the
// capsule's and the practice box's buttons, and cancelling whatever holds the microphone. Each
// reads the controller's models and state afresh. Main thread.
class DictationCommands {
public:
    struct Parts {
        DictationModel* dictation = nullptr;
        // Paused while a press or a retry is handed over, resumed when it was refused.
        TranscriptionQueue* transcriptions = nullptr;
        // Its store holds the result a retry reads.
        HistoryModel* history = nullptr;
        // Its playback stops at a press.
        HistoryModel* recordings = nullptr;
        LearnerJob* learner = nullptr;
        ContextsModel* contexts = nullptr;
        PermissionsModel* permissions = nullptr;
        ShortcutSettings* shortcuts = nullptr;
        ModelSetupModel* speech = nullptr;
        CaptureModel* capture = nullptr;
        MicrophoneCheck* check = nullptr;
        LanguageSettings* languages = nullptr;
        UptimeClock clock;
        // Reads the permissions again, readying the session when it can.
        std::function<void()> refreshPermissions = [] {};
        // Forgets a press the shortcut handler is tracking.
        std::function<void()> resetShortcut = [] {};
        // A microphone test, a model preparation or a shortcut change is under way.
        std::function<bool()> otherWork = [] { return false; };
        // The main window is open and shows Setup; in front: and the application is active.
        std::function<bool()> setupShown = [] { return false; };
        std::function<bool()> setupInFront = [] { return false; };
        // Shows the main window at a destination; does nothing before the shell installed one.
        std::function<void(const Destination&)> open = [](const Destination&) {};
        // False once the controller no longer serves: the capsule's buttons do nothing then.
        std::function<bool()> serves = [] { return true; };
    };

    // Every pointer must be set and outlive the commands.
    explicit DictationCommands(Parts parts);
    DictationCommands(const DictationCommands&) = delete;
    DictationCommands& operator=(const DictationCommands&) = delete;

    // What a press or retry is handed: the permissions read again, the contexts saved.
    [[nodiscard]] DictationEnvironment dictationEnvironment();
    // True when the press was accepted: the session holds an id afterwards.
    bool beginRecording(const std::optional<ContextChoices>& choices = std::nullopt,
                        const std::optional<Language>& language = std::nullopt);
    void retry(const HistoryEntryPtr& entry, const std::optional<Language>& language,
               const std::optional<Context>& writing);
    [[nodiscard]] bool canRetryResult();
    // Retries the capsule's result, in `language` or as it was dictated.
    void retryResult(const std::optional<Language>& language);
    // Ends the recording dictation; nothing when none records.
    void finish();
    // Stops the microphone test or the calibration, else cancels the dictation or practice.
    void cancel(const DictationNote::Reason& reason);
    void cancelDictation();
    [[nodiscard]] CapsuleActions panelActions();
    [[nodiscard]] CapsuleActions practiceActions();
    // Setup going away ends its practice.
    void setupVisibilityChanged(bool visible);
    // While a press or a retry is handed to the dictation model, refreshing the permissions leaves
    // the paused queue paused, so that no queued part takes the speech engine first.
    [[nodiscard]] bool handlingPress() const { return m_handlingPress; }

    // The shortcut's key, as the shortcut handler reports it.
    [[nodiscard]] bool recording();
    void press();
    void cancelByShortcut(ShortcutCancelReason reason);

private:
    void showResultInDictations();
    void openSettings();

    Parts m_parts;
    bool m_handlingPress = false;
    const Served m_served;
};

}  // namespace quillora
