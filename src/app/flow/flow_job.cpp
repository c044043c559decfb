#include "app/flow/flow_job.h"

#include <QPromise>

#include <memory>

namespace quillora {

namespace {

QCoro::Task<void> finishWhenDone(QCoro::Task<void> body, std::shared_ptr<QPromise<void>> promise) {
    co_await std::move(body);
    promise->finish();
}

}  // namespace

void startFlowJob(std::optional<FlowJob>& slot, quint64 serial,
                  const std::function<QCoro::Task<void>(quint64, std::stop_token)>& body,
                  const std::function<void()>& placed) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    slot = FlowJob{serial, promise->future(), {}};
    const auto token = slot->stop.get_token();
    if (placed) placed();
    finishWhenDone(body(serial, token), promise);
}

}  // namespace quillora
