#include "desktop/sound/microphone.h"

#include <algorithm>

namespace quillora {

std::optional<Microphone> AudioDevices::microphone(const QString& id) const {
    const auto found = std::ranges::find(microphones, id, &Microphone::id);
    if (found == microphones.end()) return std::nullopt;
    return *found;
}

std::optional<Microphone> AudioDevices::resolve(const std::optional<QString>& chosen) const {
    if (chosen) {
        if (auto listed = microphone(*chosen)) return listed;
    }
    if (defaultID) return microphone(*defaultID);
    return std::nullopt;
}

}  // namespace quillora
