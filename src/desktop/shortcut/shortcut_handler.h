#pragma once

#include "desktop/shortcut/shortcut_action.h"
#include "foundation/uptime_clock.h"
#include "kit/dictation/dictation_trigger.h"

#include <QObject>

#include <functional>

namespace quillora {

class ShortcutSettings;

// Why the shortcut cancels a dictation; the names are those of the dictation note's reasons.
enum class ShortcutCancelReason { cancelled, cancelledByAnotherKey, shortcutInterrupted };

// The one consumer of the shortcut's action stream, on the main thread: feeds the dictation
// trigger and calls the application's callbacks, routes capture results and listener reports back
// to the settings, and lets Escape cancel only a latched recording.
class ShortcutHandler : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<bool()> recording;
        std::function<void()> begin;
        std::function<void()> finish;
        std::function<void(ShortcutCancelReason)> cancel;
        std::function<void()> accessibilityLost;
    };

    ShortcutHandler(ShortcutSettings& shortcuts, Actions actions, UptimeClock clock = UptimeClock(),
                    QObject* parent = nullptr);
    ~ShortcutHandler() override;

    // Starts draining the stream. Calling it again while draining changes nothing: the stream
    // has one consumer.
    void start();
    void stop();
    void reset();
    void recordingChanged();
    void handle(const ShortcutAction& action);

    [[nodiscard]] const DictationTrigger& trigger() const { return m_trigger; }

private:
    void handleTrigger(DictationTriggerInput input);

    ShortcutSettings& m_shortcuts;
    Actions m_actions;
    UptimeClock m_clock;
    DictationTrigger m_trigger{DictationTriggerMode::hold};
    bool m_draining = false;
};

}  // namespace quillora
