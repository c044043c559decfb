/*
 * Checks the requirements in a fixed order and reports the first one that fails, so a missing
 * microphone permission hides a model that is still preparing.
 */
#include "kit/dictation/readiness.h"

namespace quillora {

std::optional<Readiness::Blocker> Readiness::blocker() const {
    const auto& c = capabilities;
    if (!c.permissions.microphone) return Blocker::microphone();
    if (model.kind() != Model::Kind::ready) return Blocker::model(model);
    if (c.shortcutNeedsAccessibility && !c.permissions.accessibility) return Blocker::accessibility();
    if (!c.shortcutRegistered) return Blocker::shortcut();
    return std::nullopt;
}

}  // namespace quillora
