#include "desktop/insertion/paste_environment.h"

#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/x11/x11_secure_input.h"
#include "desktop/x11/x11_workspace.h"

namespace quillora {

PasteEnvironment PasteEnvironment::system() {
    auto bus = AccessibilityBus::shared();
    auto& workspace = X11Workspace::shared();
    PasteEnvironment environment;
    environment.pasteboard = std::make_shared<SystemPasteboard>();
    environment.fields = std::make_shared<InsertionFields>();
    environment.trusted = [bus] { return bus->isTrusted(); };
    environment.secureInput = [] { return SecureInput::isEnabled(); };
    environment.modifiersHeld = [&workspace] { return workspace.modifiersHeld(); };
    environment.frontmost = [&workspace]() -> std::optional<AccessibilityApplication> {
        const auto app = workspace.frontmost();
        if (!app) return std::nullopt;
        return AccessibilityApplication(*app);
    };
    environment.postPaste = [&workspace](PasteKeys keys) {
        return workspace.postPaste(keys == PasteKeys::controlShiftV);
    };
    return environment;
}

}  // namespace quillora
