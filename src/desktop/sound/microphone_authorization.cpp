#include "desktop/sound/microphone_authorization.h"

#include "desktop/sound/pulse_context.h"

#include <memory>

namespace quillora {

MicrophoneAuthorization MicrophoneAuthorization::soundServer() {
    // The answer's connection is kept, so a later start asks nothing of the server while it stays
    // up; only the first check, and the first after the server went away, waits for a connection.
    auto kept = std::make_shared<std::shared_ptr<PulseContext>>();
    return MicrophoneAuthorization([kept] {
        if (*kept && (*kept)->isConnected()) return true;
        kept->reset();
        auto connection = PulseContext::connect();
        if (!connection) return false;
        *kept = std::move(*connection);
        return true;
    });
}

}  // namespace quillora
