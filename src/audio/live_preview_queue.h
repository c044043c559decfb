#pragma once

#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quillora {

// Paces live-preview decodes of the recent audio while a dictation records: at most one decode
// under way, and a new request at most every 2 s, or every twice the last decode's duration when
// that is longer. A plain value used on the main thread.
class LivePreviewQueue {
public:
    static constexpr std::size_t minimumSamples = 16000;   // 1 s at 16 kHz
    static constexpr std::size_t maximumSamples = 240000;  // 15 s

    struct Request {
        QUuid session;
        std::uint64_t revision = 0;
        std::vector<float> samples;
    };

    void begin(const QUuid& session);
    void offer(double elapsed, bool activity, const std::function<std::vector<float>()>& snapshot);
    [[nodiscard]] std::optional<Request> take();
    void complete(const Request& request, std::optional<double> decodeSeconds);
    void stop();

    [[nodiscard]] const std::optional<Request>& pending() const { return m_pending; }
    [[nodiscard]] const std::optional<Request>& active() const { return m_active; }
    [[nodiscard]] const std::optional<QUuid>& session() const { return m_session; }
    [[nodiscard]] std::uint64_t revision() const { return m_revision; }
    [[nodiscard]] double lastTime() const { return m_lastTime; }
    [[nodiscard]] double lastDecode() const { return m_lastDecode; }

private:
    std::optional<QUuid> m_session;
    std::optional<Request> m_pending;
    std::optional<Request> m_active;
    std::uint64_t m_revision = 0;
    double m_lastTime = 0;
    double m_lastDecode = 0;
};

}  // namespace quillora
