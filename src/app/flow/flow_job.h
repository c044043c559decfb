#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <stop_token>

namespace quillora {

// Work of the current dictation that others may wait for.
struct FlowJob {
    quint64 serial = 0;
    QFuture<void> done;
    std::stop_source stop;
};

// Puts a new job with the given serial in its slot, then runs its body; `placed` runs in between.
// The job is in its slot before its body runs, so a body that ends at once clears its own.
void startFlowJob(std::optional<FlowJob>& slot, quint64 serial,
                  const std::function<QCoro::Task<void>(quint64, std::stop_token)>& body,
                  const std::function<void()>& placed);

}  // namespace quillora
