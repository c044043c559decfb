#include "desktop/sound/audio_system.h"

#include "desktop/sound/capture_connection.h"
#include "desktop/sound/pulse_audio_devices.h"
#include "foundation/concurrency.h"
#include "foundation/diagnostics.h"

namespace quillora {

namespace {

using Seconds = std::chrono::duration<double>;

void logStalled(Seconds timeout) {
    qCCritical(Diagnostics::audio()).noquote() << QStringLiteral(
                                                      "A Core Audio step took longer than %1 s and was "
                                                      "abandoned; starts fail until a device changes")
                                                      .arg(timeout.count(), 0, 'f', 1);
}

void logRecovered(BoundedAudioQueue::Recovery why) {
    if (why == BoundedAudioQueue::Recovery::deviceChange)
        qCInfo(Diagnostics::audio()) << "Audio devices changed; the microphone will be tried again";
    else
        qCInfo(Diagnostics::audio()) << "A late Core Audio step returned; the microphone will be tried again";
}

}  // namespace

std::shared_ptr<AudioSystem> AudioSystem::create() {
    return create(std::make_shared<PulseAudioDevices>(), std::chrono::seconds(2), UptimeClock());
}

std::shared_ptr<AudioSystem> AudioSystem::create(std::shared_ptr<AudioDeviceSource> source,
                                                 UptimeClock::Duration timeout, UptimeClock clock) {
    return std::shared_ptr<AudioSystem>(new AudioSystem(std::move(source), timeout, std::move(clock)));
}

AudioSystem::AudioSystem(std::shared_ptr<AudioDeviceSource> source, UptimeClock::Duration timeout, UptimeClock clock)
    : m_timeout(timeout),
      m_queue(
          QString::fromLatin1(queueLabel), timeout, std::move(clock), [timeout] { logStalled(timeout); },
          &logRecovered),
      m_source(std::move(source)),
      m_notifications(std::make_shared<AudioDispatchQueue>(QString::fromLatin1(notificationsLabel))) {}

void AudioSystem::listen(Publish publish) {
    bool wasListening = false;
    {
        std::lock_guard guard(m_lock);
        m_published.publish = std::move(publish);
        wasListening = m_published.listening;
        m_published.listening = true;
    }
    if (wasListening) return;
    m_queue.submit([self = shared_from_this()] {
        std::weak_ptr<AudioSystem> weak = self;
        self->m_source->listen(self->m_notifications, [weak](AudioDeviceChange change) {
            if (auto system = weak.lock()) system->changed(change);
        });
        self->refresh();
        // The microphone's connection, made now so that the first press finds it ready.
        if (std::dynamic_pointer_cast<PulseAudioDevices>(self->m_source))
            CaptureConnection::prepare(2 * self->m_timeout);
    });
}

void AudioSystem::changed(AudioDeviceChange change) {
    if (change == AudioDeviceChange::devices || change == AudioDeviceChange::defaultInput) m_queue.deviceChanged();
    m_queue.submit([self = shared_from_this()] { self->refresh(); });
}

void AudioSystem::refresh() {
    AudioDevices devices = m_source->read();
    Publish publish;
    {
        std::lock_guard guard(m_lock);
        if (m_published.devices && *m_published.devices == devices) return;
        m_published.devices = devices;
        publish = m_published.publish;
    }
    if (publish && QCoreApplication::instance())
        runOnMainThread([publish = std::move(publish), devices = std::move(devices)] { publish(devices); });
}

template <typename T>
QFuture<std::expected<T, MicrophoneError>> AudioSystem::run(bool refusingWhenStalled,
                                                            std::function<std::expected<T, MicrophoneError>()> work,
                                                            std::function<void(T)> late) {
    using Outcome = BoundedAudioQueue::Outcome<T, MicrophoneError>;
    return m_queue.run<T, MicrophoneError>(refusingWhenStalled, std::move(work), std::move(late))
        .then(QtFuture::Launch::Sync, [](Outcome outcome) -> std::expected<T, MicrophoneError> {
            if (outcome) return std::move(*outcome);
            if (std::holds_alternative<BoundedAudioQueue::NotResponding>(outcome.error()))
                return std::unexpected(MicrophoneError(RecordingError::notResponding()));
            return std::unexpected(std::get<MicrophoneError>(outcome.error()));
        });
}

QFuture<std::expected<AudioSystem::Unit, MicrophoneError>> AudioSystem::open(const QString& uid,
                                                                             MicrophoneUnit::ReceiverFactory receiver) {
    auto source = m_source;
    const auto timeout = m_timeout;
    return run<Unit>(
        true,
        [source, uid, receiver = std::move(receiver), timeout]() -> std::expected<Unit, MicrophoneError> {
            const auto device = source->deviceID(uid);
            if (!device) return std::unexpected(MicrophoneError(CoreAudioError{PA_ERR_NOENTITY}));
            // The queue's time-out bounds the caller; the step may outlast it and is then torn down
            // by the late handler, so its own waits are longer.
            return MicrophoneUnit::create(*device, receiver, 2 * timeout);
        },
        [](Unit unit) { tearDown(unit); });
}

QFuture<std::expected<void, MicrophoneError>> AudioSystem::start(Unit unit) {
    auto source = m_source;
    return run<bool>(
               true,
               [source, unit]() -> std::expected<bool, MicrophoneError> {
                   if (auto started = unit->start(); !started) return std::unexpected(MicrophoneError(started.error()));
                   source->watch(unit->device());
                   return true;
               },
               [source, unit](bool) {
                   tearDown(unit);
                   source->unwatch(unit->device());
               })
        .then(QtFuture::Launch::Sync,
              [](std::expected<bool, MicrophoneError> outcome) -> std::expected<void, MicrophoneError> {
                  if (!outcome) return std::unexpected(outcome.error());
                  return {};
              });
}

QFuture<void> AudioSystem::dispose(Unit unit) {
    auto source = m_source;
    return run<bool>(false,
                     [source, unit]() -> std::expected<bool, MicrophoneError> {
                         tearDown(unit);
                         source->unwatch(unit->device());
                         return true;
                     },
                     {})
        .then(QtFuture::Launch::Sync, [](std::expected<bool, MicrophoneError>) {});
}

}  // namespace quillora
