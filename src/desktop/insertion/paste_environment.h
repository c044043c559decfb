#pragma once

#include "desktop/accessibility/accessibility_application.h"
#include "desktop/insertion/insertion_fields.h"
#include "desktop/insertion/paste_confirmation.h"
#include "desktop/insertion/pasteboard.h"
#include "foundation/uptime_clock.h"

#include <functional>
#include <memory>
#include <optional>

namespace quillora {

// Everything the paste engine asks of the system, each hook replaceable.
struct PasteEnvironment {
    std::shared_ptr<Pasteboard> pasteboard;
    std::shared_ptr<InsertionFieldReading> fields;
    std::function<bool()> trusted;
    std::function<bool()> secureInput;
    std::function<bool()> modifiersHeld;
    std::function<std::optional<AccessibilityApplication>()> frontmost;
    std::function<bool(PasteKeys)> postPaste;
    UptimeClock clock;
    PasteConfirmation::Timing confirmation;

    // The system's clipboard, a new field reader, the accessibility bus's trust, another client's
    // keyboard grab, the modifiers held, the active window's application and XTest's Ctrl+V (Ctrl+Shift+V
    // into a terminal).
    [[nodiscard]] static PasteEnvironment system();
};

}  // namespace quillora
