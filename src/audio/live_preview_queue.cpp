#include "audio/live_preview_queue.h"

namespace quillora {

void LivePreviewQueue::begin(const QUuid& session) {
    m_session = session;
    m_pending.reset();
    m_revision = 0;
    m_lastTime = 0;
}

void LivePreviewQueue::offer(double elapsed, bool activity, const std::function<std::vector<float>()>& snapshot) {
    if (!m_session) return;
    if (!activity || elapsed < 2) return;
    const double spacing = 2 * m_lastDecode >= 2 ? 2 * m_lastDecode : 2;
    if (elapsed - m_lastTime < spacing) return;
    std::vector<float> samples = snapshot();
    if (samples.size() > maximumSamples)
        samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(maximumSamples));
    if (samples.size() < minimumSamples) return;
    m_lastTime = elapsed;
    ++m_revision;
    m_pending = Request{*m_session, m_revision, std::move(samples)};
}

std::optional<LivePreviewQueue::Request> LivePreviewQueue::take() {
    if (m_active || !m_session || !m_pending) return std::nullopt;
    m_active = std::move(m_pending);
    m_pending.reset();
    return m_active;
}

void LivePreviewQueue::complete(const Request& request, std::optional<double> decodeSeconds) {
    if (decodeSeconds) m_lastDecode = *decodeSeconds;
    if (m_active && m_active->session == request.session && m_active->revision == request.revision) m_active.reset();
}

void LivePreviewQueue::stop() {
    m_session.reset();
    m_pending.reset();
}

}  // namespace quillora
