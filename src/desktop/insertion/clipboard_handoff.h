#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace quillora {

// Hands the clipboard this process owns to a running clipboard manager before the process ends:
// the manager is asked to save it (the CLIPBOARD_MANAGER selection converted to SAVE_TARGETS),
// then reads the formats from us while the event loop keeps turning. Without it a clipboard the
// application put back after a paste would go with the process.
class ClipboardHandoff {
public:
    enum class Outcome {
        notOwned,     // someone else owns the clipboard, or no one does: nothing of ours to keep
        noManager,    // no clipboard manager runs
        saved,        // the manager answered that it saved the clipboard
        refused,      // the manager answered that it could not
        timedOut,     // no answer within the time allowed
        unavailable,  // no display to speak to
    };

    static constexpr std::chrono::milliseconds defaultTimeout{1500};

    // Bounded by `timeout`, so quitting never hangs on a manager that does not answer. The primary
    // selection is given up, and after a time-out the clipboard too, so Qt's own hand-off as the
    // application object goes has nothing to wait for. `display` empty means $DISPLAY.
    [[nodiscard]] static QCoro::Task<Outcome> handOff(std::chrono::milliseconds timeout = defaultTimeout,
                                                      QString display = {});
};

}  // namespace quillora
