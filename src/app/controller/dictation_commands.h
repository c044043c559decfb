#pragma once

#include "app/indicator/capsule_actions.h"
#include "context/contexts/context.h"
#include "desktop/shortcut/shortcut_handler.h"
#include "kit/dictation/dictation_note.h"
#include "kit/dictation/language.h"
#include "kit/history/history_entry.h"

#include <optional>

namespace quillora {

class AppController;
struct DictationEnvironment;

// The controller's dictation actions: the shortcut's press, release and cancel, a retry, the
// capsule's and the practice box's buttons, and cancelling whatever holds the microphone. Each
// reads the controller's models and state afresh. Main thread.
class DictationCommands {
public:
    explicit DictationCommands(AppController& app);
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

    AppController& m_app;
    bool m_handlingPress = false;
};

}  // namespace quillora
