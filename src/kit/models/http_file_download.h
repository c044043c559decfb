#pragma once

#include "kit/models/model_error.h"

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace quillora {

// Lets one progress report through per interval; the first always passes.
class ProgressThrottle {
public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressThrottle(Clock::duration interval = std::chrono::milliseconds(100)) : m_interval(interval) {}

    [[nodiscard]] bool admit(Clock::time_point now);

private:
    std::mutex m_mutex;
    Clock::duration m_interval;
    std::optional<Clock::time_point> m_reported;
};

// The response a transfer ended with; `status` is absent for an answer that is not HTTP.
struct HttpResponse {
    std::optional<int> status;
    bool operator==(const HttpResponse&) const = default;
};

// One HTTP download of one file into a temporary file that the caller then owns.
// The transfer runs on the calling thread's own event loop, so callers run it off the main thread.
class FileDownload {
public:
    struct Configuration {
        // TLS settings; peer verification stays on whatever a caller passes.
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // Override the request's time-outs and floor when set.
        std::optional<std::chrono::milliseconds> idleTimeout;
        std::optional<std::chrono::milliseconds> headerTimeout;
        std::optional<std::chrono::milliseconds> floorWindow;
        // Where the temporary file is made; the system's temporary folder when empty.
        QString temporaryFolder;
        // Whether the current network is metered; unknown counts as not metered.
        std::function<bool()> isMetered;
    };
    using ConfigurationFactory = std::function<Configuration()>;

    struct Request {
        QUrl url;
        // No bytes for this long ends the transfer; the whole transfer has no limit.
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
        bool allowMetered = true;
        // More bytes than this end the transfer at once, so a body without end can't fill the disk.
        std::optional<std::int64_t> sizeLimit = std::nullopt;
        // A response's headers arrive within this long of sending its request (each redirect sends
        // one), so a server that sends header lines without end holds neither the transfer nor
        // memory for long: Qt's reader has no limit of its own on their size.
        std::chrono::milliseconds headerTimeout = std::chrono::seconds(5);
        // Fewer than `floorBytes` of body in any of the windows that follow the headers end the
        // transfer: a byte now and then never trips the idle time-out.
        std::chrono::milliseconds floorWindow = std::chrono::seconds(30);
        std::int64_t floorBytes = 32 * 1024;
    };

    struct Downloaded {
        QString file;
        HttpResponse response;
        // The body ran past the request's size limit: the file holds only the bytes up to it.
        bool exceededLimit = false;
    };

    // `update` receives the bytes written so far, at most every 0.1 s, from the transfer's thread.
    FileDownload(ConfigurationFactory configuration, std::function<void(std::int64_t)> update);

    // Any HTTP status returns normally; the caller judges it. Cancelling `stop` aborts the transfer.
    [[nodiscard]] ModelResult<Downloaded> run(const Request& request, std::stop_token stop = {});

private:
    ConfigurationFactory m_configuration;
    std::function<void(std::int64_t)> m_update;
    ProgressThrottle m_throttle;
};

}  // namespace quillora
