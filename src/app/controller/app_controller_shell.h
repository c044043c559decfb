#pragma once

#include "app/shell/app_delegate.h"

namespace quillora {

class AppController;

// What the application's frame and its tray are handed of the controller: its models, the slots
// for the shell's callbacks and the actions the frame starts and quits with. Callbacks that the
// windows and the menu keep do nothing once the controller is gone.
[[nodiscard]] AppDelegate::Parts shellParts(AppController& controller);

}  // namespace quillora
