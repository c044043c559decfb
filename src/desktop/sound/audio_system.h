#pragma once

#include "audio/bounded_audio_queue.h"
#include "desktop/sound/audio_device_source.h"
#include "desktop/sound/microphone_unit.h"
#include "foundation/uptime_clock.h"

#include <QFuture>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillora {

// The one door to the sound server. It publishes the input devices on the main thread whenever
// they change, and opens, starts and disposes of microphone units. Every step that can block
// inside the server runs on a bounded queue, so a hung device costs a caller at most the time-out.
class AudioSystem : public std::enable_shared_from_this<AudioSystem> {
public:
    using Publish = std::function<void(const AudioDevices&)>;
    using Unit = std::shared_ptr<MicrophoneUnit>;

    static constexpr const char* queueLabel = "app.travun.quillora.Quillora.audio";
    static constexpr const char* notificationsLabel = "app.travun.quillora.Quillora.audio-notifications";

    // The sound server's devices, a 2 s time-out and the system clock.
    [[nodiscard]] static std::shared_ptr<AudioSystem> create();
    [[nodiscard]] static std::shared_ptr<AudioSystem> create(std::shared_ptr<AudioDeviceSource> source,
                                                             UptimeClock::Duration timeout, UptimeClock clock);

    // Returns at once; the first list arrives later on the main thread. Later calls only swap
    // the callback.
    void listen(Publish publish);
    // A configured unit, not started, on the device with that stable id.
    [[nodiscard]] QFuture<std::expected<Unit, MicrophoneError>> open(const QString& uid,
                                                                     MicrophoneUnit::ReceiverFactory receiver);
    [[nodiscard]] QFuture<std::expected<void, MicrophoneError>> start(Unit unit);
    // Never fails; returns after the work or after the time-out, even on a stalled queue.
    [[nodiscard]] QFuture<void> dispose(Unit unit);

    [[nodiscard]] bool isHealthy() const { return m_queue.isHealthy(); }

private:
    struct Published {
        bool listening = false;
        std::optional<AudioDevices> devices;
        Publish publish;
    };

    AudioSystem(std::shared_ptr<AudioDeviceSource> source, UptimeClock::Duration timeout, UptimeClock clock);

    template <typename T>
    QFuture<std::expected<T, MicrophoneError>> run(bool refusingWhenStalled,
                                                   std::function<std::expected<T, MicrophoneError>()> work,
                                                   std::function<void(T)> late);
    void changed(AudioDeviceChange change);
    void refresh();
    static void tearDown(const Unit& unit) { unit->dispose(); }

    UptimeClock::Duration m_timeout;
    BoundedAudioQueue m_queue;
    std::shared_ptr<AudioDeviceSource> m_source;
    std::shared_ptr<AudioDispatchQueue> m_notifications;
    std::mutex m_lock;  // guards m_published only
    Published m_published;
};

}  // namespace quillora
