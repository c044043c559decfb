#pragma once

#include "desktop/sound/audio_device_source.h"
#include "desktop/sound/pulse_context.h"

#include <mutex>
#include <set>

namespace quillora {

// The sound server's capture sources as microphones: the source name is the stable id, its
// description the name; monitors of outputs are left out. A source counts as Bluetooth by its
// "device.bus" property, and as alive while it is listed and its active port is not unplugged.
// Nothing is cached: every read asks the server afresh, over one connection that is made again
// when the server went away.
class PulseAudioDevices final : public AudioDeviceSource {
public:
    explicit PulseAudioDevices(PulseContext::Duration timeout = std::chrono::seconds(2));

    void listen(std::shared_ptr<AudioDispatchQueue> queue, Changed changed) override;
    [[nodiscard]] AudioDevices read() override;
    void watch(std::uint32_t device) override;
    void unwatch(std::uint32_t device) override;
    [[nodiscard]] std::optional<std::uint32_t> deviceID(const QString& uid) override;

    [[nodiscard]] static Microphone microphone(const PulseSource& source);

private:
    // What the server's event handler reads on the loop thread; it outlives neither side.
    struct Listeners {
        std::mutex lock;
        std::shared_ptr<AudioDispatchQueue> queue;
        Changed changed;
        std::set<std::uint32_t> listed;   // sources whose changes count as volume changes
        std::set<std::uint32_t> watched;  // sources whose leaving or changing counts as alive
        void handle(pa_subscription_event_type_t type, std::uint32_t index);
        void post(AudioDeviceChange change);
    };

    [[nodiscard]] std::shared_ptr<PulseContext> connection();

    PulseContext::Duration m_timeout;
    std::mutex m_connectionLock;
    std::shared_ptr<PulseContext> m_connection;
    std::shared_ptr<Listeners> m_listeners = std::make_shared<Listeners>();
};

}  // namespace quillora
