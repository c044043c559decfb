#include "desktop/sound/pulse_audio_devices.h"

namespace quillora {

PulseAudioDevices::PulseAudioDevices(PulseContext::Duration timeout) : m_timeout(timeout) {}

Microphone PulseAudioDevices::microphone(const PulseSource& source) {
    Microphone microphone;
    microphone.id = source.name;
    microphone.name = source.description.isEmpty() ? source.name : source.description;
    microphone.bluetooth = source.bus == QLatin1String("bluetooth");
    if (source.volume) microphone.volume = std::clamp(*source.volume, 0.0f, 1.0f);
    microphone.alive = source.portAvailable;
    return microphone;
}

std::shared_ptr<PulseContext> PulseAudioDevices::connection() {
    std::lock_guard guard(m_connectionLock);
    if (m_connection && m_connection->isConnected()) return m_connection;
    m_connection.reset();
    auto made = PulseContext::connect(m_timeout);
    if (!made) return nullptr;
    bool listening = false;
    {
        std::lock_guard listenersGuard(m_listeners->lock);
        listening = static_cast<bool>(m_listeners->changed);
    }
    if (listening) {
        std::weak_ptr<Listeners> weak = m_listeners;
        (void)(*made)->subscribe([weak](pa_subscription_event_type_t type, std::uint32_t index) {
            if (auto listeners = weak.lock()) listeners->handle(type, index);
        });
    }
    m_connection = *made;
    return m_connection;
}

void PulseAudioDevices::listen(std::shared_ptr<AudioDispatchQueue> queue, Changed changed) {
    {
        std::lock_guard guard(m_listeners->lock);
        if (m_listeners->changed) return;
        m_listeners->queue = std::move(queue);
        m_listeners->changed = std::move(changed);
    }
    // A connection made before listening has no subscription yet: make it again with one.
    {
        std::lock_guard guard(m_connectionLock);
        m_connection.reset();
    }
    (void)connection();
}

void PulseAudioDevices::Listeners::post(AudioDeviceChange change) {
    if (queue && changed) queue->post([changed = changed, change] { changed(change); });
}

void PulseAudioDevices::Listeners::handle(pa_subscription_event_type_t type, std::uint32_t index) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    std::lock_guard guard(lock);
    if (facility == PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
        // The connection ended: whatever we knew may be stale, and the next read reconnects.
        post(AudioDeviceChange::devices);
        post(AudioDeviceChange::defaultInput);
        return;
    }
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        post(AudioDeviceChange::defaultInput);
        return;
    }
    if (facility == PA_SUBSCRIPTION_EVENT_CARD) {
        // Port availability lives on the card.
        if (!watched.empty()) post(AudioDeviceChange::alive);
        if (!listed.empty()) post(AudioDeviceChange::volume);
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE) post(AudioDeviceChange::devices);
    if (watched.contains(index) && kind != PA_SUBSCRIPTION_EVENT_NEW) post(AudioDeviceChange::alive);
    if (kind == PA_SUBSCRIPTION_EVENT_CHANGE && listed.contains(index)) post(AudioDeviceChange::volume);
}

AudioDevices PulseAudioDevices::read() {
    AudioDevices devices;
    const auto server = connection();
    if (!server) return devices;
    std::vector<PulseSource> inputs;
    if (auto sources = server->sources()) {
        for (auto& source : *sources)
            if (!source.monitor && !source.name.isEmpty()) inputs.push_back(std::move(source));
    }
    {
        std::lock_guard guard(m_listeners->lock);
        if (m_listeners->changed) {
            m_listeners->listed.clear();
            for (const auto& source : inputs) m_listeners->listed.insert(source.index);
        }
    }
    for (const auto& source : inputs) devices.microphones.push_back(microphone(source));
    if (auto name = server->defaultSourceName()) devices.defaultID = *name;
    return devices;
}

void PulseAudioDevices::watch(std::uint32_t device) {
    std::lock_guard guard(m_listeners->lock);
    if (m_listeners->changed) m_listeners->watched.insert(device);
}

void PulseAudioDevices::unwatch(std::uint32_t device) {
    std::lock_guard guard(m_listeners->lock);
    m_listeners->watched.erase(device);
}

std::optional<std::uint32_t> PulseAudioDevices::deviceID(const QString& uid) {
    const auto server = connection();
    if (!server || uid.isEmpty()) return std::nullopt;
    auto source = server->source(uid);
    if (!source || source->index == PA_INVALID_INDEX) return std::nullopt;
    return source->index;
}

}  // namespace quillora
