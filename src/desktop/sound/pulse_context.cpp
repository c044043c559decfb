#include "desktop/sound/pulse_context.h"

#include <cmath>

namespace quillora {

namespace {

PulseSource sourceFrom(const pa_source_info& info) {
    PulseSource source;
    source.index = info.index;
    source.name = QString::fromUtf8(info.name ? info.name : "");
    source.description = QString::fromUtf8(info.description ? info.description : "");
    if (const char* bus = info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_DEVICE_BUS) : nullptr)
        source.bus = QString::fromUtf8(bus);
    source.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    if (info.volume.channels > 0 && pa_cvolume_valid(&info.volume))
        source.volume = static_cast<float>(pa_cvolume_avg(&info.volume)) / static_cast<float>(PA_VOLUME_NORM);
    if (info.active_port) source.portAvailable = info.active_port->available != PA_PORT_AVAILABLE_NO;
    source.rate = info.sample_spec.rate;
    source.channels = info.sample_spec.channels;
    source.channelMap = info.channel_map;
    source.configuredLatency = info.configured_latency;
    return source;
}

// Collects the answers of one info request; the loop thread fills it while the caller waits.
struct SourceAnswer {
    pa_threaded_mainloop* loop = nullptr;
    std::vector<PulseSource> sources;
    bool done = false;
    bool failed = false;

    static void arrived(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* answer = static_cast<SourceAnswer*>(self);
        if (eol != 0) {
            answer->failed = eol < 0;
            answer->done = true;
            pa_threaded_mainloop_signal(answer->loop, 0);
            return;
        }
        if (info) answer->sources.push_back(sourceFrom(*info));
    }
};

struct ServerAnswer {
    pa_threaded_mainloop* loop = nullptr;
    std::optional<QString> defaultSource;
    bool done = false;

    static void arrived(pa_context*, const pa_server_info* info, void* self) {
        auto* answer = static_cast<ServerAnswer*>(self);
        if (info && info->default_source_name && *info->default_source_name)
            answer->defaultSource = QString::fromUtf8(info->default_source_name);
        answer->done = true;
        pa_threaded_mainloop_signal(answer->loop, 0);
    }
};

struct SuccessAnswer {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool succeeded = false;

    static void arrived(pa_context*, int success, void* self) {
        auto* answer = static_cast<SuccessAnswer*>(self);
        answer->succeeded = success != 0;
        answer->done = true;
        pa_threaded_mainloop_signal(answer->loop, 0);
    }
};

}  // namespace

PulseContext::PulseContext(Duration timeout) : m_timeout(timeout) {}

std::expected<std::shared_ptr<PulseContext>, CoreAudioError> PulseContext::connect(Duration timeout) {
    std::shared_ptr<PulseContext> self(new PulseContext(timeout));
    self->m_loop = pa_threaded_mainloop_new();
    if (!self->m_loop) return std::unexpected(CoreAudioError{PA_ERR_INTERNAL});
    pa_threaded_mainloop_set_name(self->m_loop, "quillora-pulse");

    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Quillora");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.travun.quillora.Quillora");
    self->m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(self->m_loop), "Quillora", properties);
    pa_proplist_free(properties);
    if (!self->m_context) return std::unexpected(CoreAudioError{PA_ERR_INTERNAL});
    pa_context_set_state_callback(self->m_context, &PulseContext::stateChanged, self.get());

    if (pa_threaded_mainloop_start(self->m_loop) < 0) return std::unexpected(CoreAudioError{PA_ERR_INTERNAL});
    Lock lock(*self);
    // Never start a server of our own: "a sound server answers" must mean one is running.
    if (pa_context_connect(self->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::unexpected(self->lastErrorLocked());
    const bool ready = self->waitLocked([&] { return pa_context_get_state(self->m_context) == PA_CONTEXT_READY; });
    if (!ready) {
        const auto error = self->lastErrorLocked();
        return std::unexpected(error.status == PA_OK ? CoreAudioError{PA_ERR_TIMEOUT} : error);
    }
    return self;
}

PulseContext::~PulseContext() {
    if (m_loop) {
        {
            Lock lock(*this);
            if (m_context) {
                pa_context_set_state_callback(m_context, nullptr, nullptr);
                pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
                pa_context_disconnect(m_context);
                pa_context_unref(m_context);
                m_context = nullptr;
            }
        }
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
}

void PulseContext::stateChanged(pa_context* context, void* self) {
    auto* owner = static_cast<PulseContext*>(self);
    const auto state = pa_context_get_state(context);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && owner->m_handler)
        owner->m_handler(static_cast<pa_subscription_event_type_t>(PA_SUBSCRIPTION_EVENT_FACILITY_MASK),
                         PA_INVALID_INDEX);
    pa_threaded_mainloop_signal(owner->m_loop, 0);
}

void PulseContext::eventArrived(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
    auto* owner = static_cast<PulseContext*>(self);
    if (owner->m_handler) owner->m_handler(type, index);
}

bool PulseContext::aliveLocked() const {
    const auto state = pa_context_get_state(m_context);
    return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED;
}

bool PulseContext::isConnected() const {
    pa_threaded_mainloop_lock(m_loop);
    const bool ready = pa_context_get_state(m_context) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(m_loop);
    return ready;
}

bool PulseContext::waitLocked(const std::function<bool()>& done) {
    struct Alarm {
        pa_threaded_mainloop* loop;
        bool rang = false;
    } alarm{m_loop, false};
    auto* api = pa_threaded_mainloop_get_api(m_loop);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(std::llround(m_timeout.count() * 1e6)));
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* ringing = static_cast<Alarm*>(data);
            ringing->rang = true;
            pa_threaded_mainloop_signal(ringing->loop, 0);
        },
        &alarm);
    while (!done() && !alarm.rang && aliveLocked()) pa_threaded_mainloop_wait(m_loop);
    api->time_free(event);
    return done();
}

bool PulseContext::completeLocked(pa_operation* operation) {
    if (!operation) return false;
    const bool finished = waitLocked([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    if (!finished) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
}

CoreAudioError PulseContext::lastErrorLocked() const { return CoreAudioError{pa_context_errno(m_context)}; }

std::expected<std::vector<PulseSource>, CoreAudioError> PulseContext::sources() {
    Lock lock(*this);
    SourceAnswer answer;
    answer.loop = m_loop;
    if (!completeLocked(pa_context_get_source_info_list(m_context, &SourceAnswer::arrived, &answer)) || !answer.done)
        return std::unexpected(CoreAudioError{aliveLocked() ? PA_ERR_TIMEOUT : PA_ERR_CONNECTIONTERMINATED});
    return std::move(answer.sources);
}

std::expected<PulseSource, CoreAudioError> PulseContext::source(std::uint32_t index) {
    Lock lock(*this);
    SourceAnswer answer;
    answer.loop = m_loop;
    if (!completeLocked(pa_context_get_source_info_by_index(m_context, index, &SourceAnswer::arrived, &answer)) ||
        !answer.done)
        return std::unexpected(CoreAudioError{aliveLocked() ? PA_ERR_TIMEOUT : PA_ERR_CONNECTIONTERMINATED});
    if (answer.sources.empty()) return std::unexpected(CoreAudioError{PA_ERR_NOENTITY});
    return answer.sources.front();
}

std::expected<PulseSource, CoreAudioError> PulseContext::source(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    Lock lock(*this);
    SourceAnswer answer;
    answer.loop = m_loop;
    if (!completeLocked(
            pa_context_get_source_info_by_name(m_context, utf8.constData(), &SourceAnswer::arrived, &answer)) ||
        !answer.done)
        return std::unexpected(CoreAudioError{aliveLocked() ? PA_ERR_TIMEOUT : PA_ERR_CONNECTIONTERMINATED});
    if (answer.sources.empty()) return std::unexpected(CoreAudioError{PA_ERR_NOENTITY});
    return answer.sources.front();
}

std::expected<std::optional<QString>, CoreAudioError> PulseContext::defaultSourceName() {
    Lock lock(*this);
    ServerAnswer answer;
    answer.loop = m_loop;
    if (!completeLocked(pa_context_get_server_info(m_context, &ServerAnswer::arrived, &answer)) || !answer.done)
        return std::unexpected(CoreAudioError{aliveLocked() ? PA_ERR_TIMEOUT : PA_ERR_CONNECTIONTERMINATED});
    return answer.defaultSource;
}

std::expected<void, CoreAudioError> PulseContext::subscribe(EventHandler handler) {
    Lock lock(*this);
    m_handler = std::move(handler);
    pa_context_set_subscribe_callback(m_context, &PulseContext::eventArrived, this);
    SuccessAnswer answer;
    answer.loop = m_loop;
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER |
                                                          PA_SUBSCRIPTION_MASK_CARD);
    if (!completeLocked(pa_context_subscribe(m_context, mask, &SuccessAnswer::arrived, &answer)) || !answer.succeeded)
        return std::unexpected(lastErrorLocked());
    return {};
}

}  // namespace quillora
