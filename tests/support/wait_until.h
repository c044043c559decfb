#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <functional>

namespace quillora::test {

// Turns the event loop until `condition` holds or `limit` passes; answers whether it held. Once
// seen it is not asked again: a condition read from outside (a window search, a bus property) can
// miss on a second reading what the first one saw. A `pauseMs` between turns leaves the cores to
// the threads and processes the condition waits for.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(60),
                      QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents, int turnMs = 20, int pauseMs = 0) {
    const QDeadlineTimer deadline(limit);
    for (;;) {
        if (condition()) return true;
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(flags, turnMs);
        if (pauseMs > 0) QThread::msleep(static_cast<unsigned long>(pauseMs));
    }
}

}  // namespace quillora::test
