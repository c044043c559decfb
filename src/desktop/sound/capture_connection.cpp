#include "desktop/sound/capture_connection.h"

#include <mutex>

namespace quillora {

namespace {

struct Kept {
    std::mutex mutex;
    std::shared_ptr<PulseContext> connection;
};

Kept& kept() {
    // Never destroyed: a loop thread stopped during static destruction could outlive what it uses.
    static Kept* connection = new Kept();
    return *connection;
}

}  // namespace

void CaptureConnection::prepare(PulseContext::Duration timeout) { (void)get(timeout); }

std::expected<std::shared_ptr<PulseContext>, CoreAudioError> CaptureConnection::get(PulseContext::Duration timeout) {
    Kept& shared = kept();
    std::lock_guard lock(shared.mutex);
    if (shared.connection && shared.connection->isConnected()) return shared.connection;
    shared.connection.reset();
    auto made = PulseContext::connect(timeout);
    if (!made) return std::unexpected(made.error());
    shared.connection = *made;
    return shared.connection;
}

}  // namespace quillora
