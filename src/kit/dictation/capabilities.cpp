/*
 * Answers whether a feature can run from one snapshot of permissions, grants and shortcut state,
 * with the first failed check supplying the single reason, so the order of the checks decides
 * which reason is reported.
 */
#include "kit/dictation/capabilities.h"

namespace quillora {

Availability Capabilities::recording() const {
    return permissions.microphone ? Availability::available()
                                  : Availability::unavailable(Availability::Reason::needsMicrophone());
}

Availability Capabilities::shortcut() const {
    // Accessibility is checked first: when the shortcut needs it and it is missing,
    // needsAccessibility is reported even if the shortcut is not registered either.
    if (shortcutNeedsAccessibility && !permissions.accessibility) {
        return Availability::unavailable(Availability::Reason::needsAccessibility());
    }
    return shortcutRegistered ? Availability::available()
                              : Availability::unavailable(Availability::Reason::notRegistered());
}

Availability Capabilities::paste() const { return availability(Requirements{{}, true}); }

Availability Capabilities::availability(const Requirements& requirements) const {
    for (auto grant : allGrants) {
        if (requirements.grants.contains(grant) && !grants.value(grant)) {
            return Availability::unavailable(Availability::Reason::notAllowed(grant));
        }
    }
    if (requirements.accessibility && !permissions.accessibility) {
        return Availability::unavailable(Availability::Reason::needsAccessibility());
    }
    return Availability::available();
}

}  // namespace quillora
