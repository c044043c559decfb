#include "desktop/microphone_authorization.h"

#include "desktop/pulse_context.h"

namespace quillora {

MicrophoneAuthorization MicrophoneAuthorization::soundServer() {
    return MicrophoneAuthorization([] { return PulseContext::connect().has_value(); });
}

}  // namespace quillora
