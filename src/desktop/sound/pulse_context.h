#pragma once

#include "desktop/sound/core_audio_error.h"

#include <QString>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillora {

// One capture source as the sound server describes it.
struct PulseSource {
    std::uint32_t index = PA_INVALID_INDEX;
    QString name;
    QString description;
    QString bus;  // the "device.bus" property: "usb", "bluetooth", "pci", …
    bool monitor = false;
    std::optional<float> volume;  // channel average, 1 = 100 %
    bool portAvailable = true;    // false only when the active port reports itself unplugged
    std::uint32_t rate = 0;
    int channels = 0;
    pa_channel_map channelMap{};
    std::uint64_t configuredLatency = 0;  // microseconds, 0 when the source has none
};

// A connection to the sound server (PulseAudio, or PipeWire's pulse server) on a threaded main
// loop of its own. Every operation blocks its caller at most `timeout`, so callers run them off
// the main thread; none may be called from the loop's own thread.
class PulseContext {
public:
    using Duration = std::chrono::duration<double>;
    using EventHandler = std::function<void(pa_subscription_event_type_t, std::uint32_t)>;

    [[nodiscard]] static std::expected<std::shared_ptr<PulseContext>, CoreAudioError> connect(
        Duration timeout = std::chrono::seconds(2));
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    [[nodiscard]] bool isConnected() const;

    [[nodiscard]] std::expected<std::vector<PulseSource>, CoreAudioError> sources();
    [[nodiscard]] std::expected<PulseSource, CoreAudioError> source(std::uint32_t index);
    [[nodiscard]] std::expected<PulseSource, CoreAudioError> source(const QString& name);
    // The server's default source name; none when it has none.
    [[nodiscard]] std::expected<std::optional<QString>, CoreAudioError> defaultSourceName();

    // Source, card and server events, and a lost connection (as an invalid facility with index
    // PA_INVALID_INDEX). The handler runs on the loop thread and must not block.
    [[nodiscard]] std::expected<void, CoreAudioError> subscribe(EventHandler handler);

    // Holds the loop's lock for the input unit, which drives its own stream.
    class Lock {
    public:
        explicit Lock(PulseContext& context) : m_loop(context.m_loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    [[nodiscard]] pa_context* context() { return m_context; }
    [[nodiscard]] pa_threaded_mainloop* loop() { return m_loop; }
    // With the lock held: waits until `done` holds, the connection ends or the time-out passes;
    // answers `done()`.
    bool waitLocked(const std::function<bool()>& done);
    // With the lock held: waits for an operation and releases it; false when it didn't finish.
    bool completeLocked(pa_operation* operation);
    [[nodiscard]] CoreAudioError lastErrorLocked() const;

private:
    explicit PulseContext(Duration timeout);
    static void stateChanged(pa_context* context, void* self);
    static void eventArrived(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
    [[nodiscard]] bool aliveLocked() const;

    Duration m_timeout;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    EventHandler m_handler;  // set and read under the loop's lock
};

}  // namespace quillora
