#include "desktop/accessibility/accessibility_application.h"

#include "desktop/x11/x11_workspace.h"

namespace quillora {

AccessibilityApplication::AccessibilityApplication(const X11Application& application)
    : pid(application.pid),
      launchDate(application.launchDate),
      bundleID(application.bundleID.isEmpty() ? QStringLiteral("unknown") : application.bundleID) {}

}  // namespace quillora
