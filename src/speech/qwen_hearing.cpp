#include "speech/qwen_hearing.h"

#include "ml/qwen3_asr/asr_stream.h"
#include "ml/qwen3_asr_features.h"
#include "ml/thread_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillora {

QwenHearing::QwenHearing(std::shared_ptr<SpeechModel> model, std::shared_ptr<ml::AsrStream> stream,
                         QList<Language> languages, bool served, Step step)
    : m_model(std::move(model)),
      m_stream(std::move(stream)),
      m_languages(std::move(languages)),
      m_served(served),
      m_step(std::move(step)),
      m_thread([this](std::stop_token stop) { run(stop); }) {}

QwenHearing::~QwenHearing() { (void)stop(); }

std::size_t QwenHearing::cores() { return std::max<std::size_t>(2, ml::ThreadPool::usableCores() / 2); }

void QwenHearing::hear(std::span<const float> samples) {
    if (samples.empty()) return;
    m_stream->append(samples);
    {
        std::lock_guard lock(m_mutex);
        ++m_heard;
        m_idle = false;
        // A window to work on comes before the draft, which waits for the next quiet moment.
        if (m_draftStop && ml::settledFrameCount(std::int64_t(m_stream->seen())) >= m_draftUntil)
            m_draftStop->request_stop();
    }
    m_wake.notify_one();
}

void QwenHearing::hint(const QString& context) {
    {
        std::lock_guard lock(m_mutex);
        m_context = context;
        ++m_heard;
    }
    m_wake.notify_one();
}

std::shared_ptr<ml::AsrStream> QwenHearing::stop() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_wake.notify_one();
        m_thread.join();
    }
    std::lock_guard lock(m_mutex);
    return m_failed || m_cancelled ? nullptr : m_stream;
}

void QwenHearing::cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_thread.request_stop();
    m_wake.notify_one();
}

void QwenHearing::halt() {
    m_thread.request_stop();
    m_wake.notify_one();
    std::lock_guard lock(m_mutex);
    if (!m_lowered) return;
    m_lowered = false;
    const auto id = static_cast<id_t>(m_tid);
    (void)setpriority(PRIO_PROCESS, id, getpriority(PRIO_PROCESS, id) - niceness);
    if (m_pool) (void)m_pool->renice(-niceness);
}

QwenHearing::Draft QwenHearing::draft() const {
    std::lock_guard lock(m_mutex);
    return {{m_draft.begin(), m_draft.end()}, double(m_draftWindows * m_stream->windowFrames()) * 0.01};
}

double QwenHearing::lag() const {
    const std::int64_t ready = m_stream->readyFrames();
    std::lock_guard lock(m_mutex);
    return double(std::max<std::int64_t>(ready - m_doneFrames, 0)) * 0.01;
}

bool QwenHearing::idle() const {
    std::lock_guard lock(m_mutex);
    return m_idle;
}

// The ids before the first audio token: where the prompts for no audio and for one audio token
// part.
std::vector<std::int32_t> QwenHearing::prefix(const QString& context) const {
    const QString language = m_languages.isEmpty() ? QString() : m_languages.first().modelName();
    const auto none = m_model->prompt(0, context, language);
    const auto one = m_model->prompt(1, context, language);
    const auto differs = std::mismatch(none.begin(), none.end(), one.begin(), one.end());
    return {none.begin(), differs.first};
}

// The prompt after the audio: from <|audio_end|> to the first transcript token.
std::vector<std::int32_t> QwenHearing::tail() const {
    const QString language = m_languages.isEmpty() ? QString() : m_languages.first().modelName();
    const auto none = m_model->prompt(0, {}, language);
    const auto one = m_model->prompt(1, {}, language);
    const auto differs = std::mismatch(none.begin(), none.end(), one.begin(), one.end());
    return {differs.first, none.end()};
}

void QwenHearing::redraft(const std::stop_token& stop) {
    const std::int64_t windows = m_stream->finishedWindows();
    if (windows <= m_draftWindows || !m_stream->caughtUp()) return;
    // The last words before the new audio may read otherwise with it: they are drafted again.
    std::vector<std::int32_t> start;
    {
        std::lock_guard lock(m_mutex);
        start.assign(m_draft.begin(),
                     m_draft.end() - std::min<std::ptrdiff_t>(std::ptrdiff_t(m_draft.size()), redrafted));
    }
    const double seconds = double(windows * m_stream->windowFrames()) * 0.01;
    const auto limit = std::int64_t(std::ceil(seconds * draftTokensPerSecond)) + 8;
    const std::int64_t nextWindow = (windows + 1) * m_stream->windowFrames();
    // A window ready to be worked on comes first; the draft waits for the next quiet moment.
    const auto going = [&] {
        return !stop.stop_requested() && ml::settledFrameCount(std::int64_t(m_stream->seen())) < nextWindow;
    };
    const std::vector<std::int32_t> tailIds = tail();
    std::optional<std::vector<std::int32_t>> drafted;
    // Ends the draft's passes between layers at a halt or once the next window can be worked on.
    std::stop_source aside;
    const std::stop_callback halted(stop, [&aside] { aside.request_stop(); });
    {
        std::lock_guard lock(m_mutex);
        m_draftStop = &aside;
        m_draftUntil = nextWindow;
    }
    if (!going()) aside.request_stop();
    // The chunks heard meanwhile are convolved between its tokens, so a long draft holds back no
    // more than a decode step of audio.
    const auto between = [&] {
        if (!m_stream->convolveHeard()) return;
        std::lock_guard lock(m_mutex);
        m_doneFrames = m_stream->doneFrames();
    };
    m_step(stop, [&] {
        auto made = m_stream->draft(tailIds, start, limit, DecodingModel::endTokens, going, aside.get_token(), between);
        if (made) drafted = std::move(*made);
    });
    {
        std::lock_guard lock(m_mutex);
        m_draftStop = nullptr;
    }
    if (!drafted || !going() || aside.stop_requested()) return;
    std::lock_guard lock(m_mutex);
    m_draft = std::move(*drafted);
    m_draftWindows = windows;
}

void QwenHearing::run(std::stop_token stop) {
    // Below the capture and the app: a recording must never lose a frame to this work.
    (void)setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + niceness);
    ml::ThreadPool pool(cores() - 1, niceness);
    const ml::ThreadPool::Using using_(pool);
    {
        std::lock_guard lock(m_mutex);
        m_tid = static_cast<int>(gettid());
        m_pool = &pool;
        m_lowered = !stop.stop_requested();
    }
    // The pool goes with this function: nobody may renice it after.
    struct Forget {
        QwenHearing& hearing;
        ~Forget() {
            std::lock_guard lock(hearing.m_mutex);
            hearing.m_pool = nullptr;
            hearing.m_lowered = false;
        }
    } forget{*this};
    std::uint64_t done = 0;
    std::optional<QString> prefixed;
    while (!stop.stop_requested()) {
        QString context;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, stop, [&] { return m_heard != done; });
            if (stop.stop_requested()) return;
            done = m_heard;
            context = m_context;
        }
        bool more = true;
        while (more && !stop.stop_requested()) {
            m_step(stop, [&] {
                // The context known so far, while no audio follows the prefix in the caches.
                if (m_stream->prefilledTokens() == 0 && context != prefixed) {
                    m_stream->setPrefix(prefix(context));
                    prefixed = context;
                }
                // A halt ends the step between layers, so the request waits for no more than a layer.
                const auto stepped = m_stream->advance(stop);
                more = stepped && *stepped;
                std::lock_guard lock(m_mutex);
                m_doneFrames = m_stream->doneFrames();
                if (!stepped && stepped.error().code != ml::TensorError::Code::stopped) m_failed = true;
            });
            if (m_failed) return;
        }
        if (!stop.stop_requested()) redraft(stop);
        std::lock_guard lock(m_mutex);
        if (m_heard == done) m_idle = true;
    }
}

}  // namespace quillora
