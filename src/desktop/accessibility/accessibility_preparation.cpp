#include "desktop/accessibility/accessibility_preparation.h"

#include "desktop/accessibility/ax_attributes.h"
#include "desktop/x11/x11_workspace.h"
#include "foundation/diagnostics.h"

#include <QCoroFuture>

#include <unistd.h>

#include <algorithm>

namespace quillora {

namespace {

constexpr float callTimeout = 0.3f;
constexpr int attempts = 3;

}  // namespace

AccessibilityPreparationWorker::AccessibilityPreparationWorker(UptimeClock clock, std::shared_ptr<AccessibilityBus> bus,
                                                               X11Workspace* workspace)
    : m_clock(std::move(clock)),
      m_bus(bus ? std::move(bus) : AccessibilityBus::shared()),
      m_workspace(workspace ? *workspace : X11Workspace::shared()),
      m_executor(std::make_shared<SerialExecutor>("AccessibilityPreparationWorker")) {}

std::pair<std::optional<AXElement>, AXError> AccessibilityPreparationWorker::application(
    const AccessibilityApplication& app, double deadline, const std::stop_token& stop) {
    if (stop.stop_requested()) return {std::nullopt, AXErrorCode::failure};
    if (!m_bus->isTrusted()) return {std::nullopt, AXErrorCode::apiDisabled};
    // Another process behind the same id, or none, is not the application asked for.
    const auto running = m_workspace.running(app.pid);
    if (!running || !(AccessibilityApplication(*running) == app)) return {std::nullopt, AXErrorCode::invalidUIElement};
    const double remaining = deadline - m_clock.now();
    if (remaining <= 0) return {std::nullopt, AXErrorCode::cannotComplete};
    const float timeout = std::min(float(remaining), callTimeout);
    auto element = m_bus->application(app.pid, timeout);
    if (!element) return {std::nullopt, AXErrorCode::invalidUIElement};
    element->timeout = timeout;
    return {element, AXErrorCode::success};
}

AccessibilityRead AccessibilityPreparationWorker::readNow(const AccessibilityApplication& app, const QString& attribute,
                                                          double deadline, const std::stop_token& stop) {
    const auto [element, code] = application(app, deadline, stop);
    if (!element) return {code, std::nullopt};
    const auto value = AXAttributes::copy(*m_bus, *element, attribute);
    if (value.code != AXErrorCode::success || value.value.metaType() != QMetaType::fromType<bool>())
        return {value.code, std::nullopt};
    return {AXErrorCode::success, value.value.toBool()};
}

AXError AccessibilityPreparationWorker::enableNow(const AccessibilityApplication& app, const QString& attribute,
                                                  double deadline, const std::stop_token& stop) {
    const auto [element, code] = application(app, deadline, stop);
    if (!element) return code;
    return AXAttributes::setBool(*m_bus, *element, attribute, true);
}

QCoro::Task<AccessibilityRead> AccessibilityPreparationWorker::read(AccessibilityApplication app, QString attribute,
                                                                    double deadline, std::stop_token stop) {
    auto future =
        m_executor->submit([this, app, attribute, deadline, stop] { return readNow(app, attribute, deadline, stop); });
    co_return co_await future;
}

QCoro::Task<AXError> AccessibilityPreparationWorker::enable(AccessibilityApplication app, QString attribute,
                                                            double deadline, std::stop_token stop) {
    auto future = m_executor->submit(
        [this, app, attribute, deadline, stop] { return enableNow(app, attribute, deadline, stop); });
    co_return co_await future;
}

AccessibilityPreparation::AccessibilityPreparation()
    : AccessibilityPreparation(std::make_shared<AccessibilityPreparationWorker>(), UptimeClock()) {}

AccessibilityPreparation::AccessibilityPreparation(std::shared_ptr<AccessibilityPreparing> worker, UptimeClock clock)
    : m_worker(std::move(worker)), m_clock(std::move(clock)) {}

AccessibilityPreparation::~AccessibilityPreparation() { cancelAll(); }

bool AccessibilityPreparation::updatePermission(bool allowed) {
    if (allowed) {
        const bool granted = !m_trusted;
        m_trusted = true;
        return granted;
    }
    m_trusted = false;
    cancelAll();
    return false;
}

void AccessibilityPreparation::cancelAll() {
    for (auto& entry : m_entries) {
        if (entry.task) entry.task->cancel();
    }
    m_entries.clear();
}

void AccessibilityPreparation::shutdown() {
    m_stopped = true;
    cancelAll();
}

void AccessibilityPreparation::discard(const AccessibilityApplication& application) {
    const auto it = m_entries.find(application);
    if (it == m_entries.end()) return;
    if (it->task) it->task->cancel();
    m_entries.erase(it);
}

AccessibilityPreparation::Run AccessibilityPreparation::request(const AccessibilityApplication& application) {
    if (!m_trusted || m_stopped) return nullptr;
    if (application.pid == qint32(::getpid())) return nullptr;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const auto& key = it.key();
        if (key.pid == application.pid && !(key == application)) {
            if (it->task) it->task->cancel();
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    Entry entry;
    if (const auto it = m_entries.find(application); it != m_entries.end()) {
        if (it->task) return it->task;
        if (it->finishedAt && m_clock.now() < *it->finishedAt + coolDown) return nullptr;
        entry.unsupported = it->unsupported;
        entry.pendingActivationUntil = it->pendingActivationUntil;
    }
    entry.generation = QUuid::createUuid();
    entry.task = std::make_shared<AccessibilityPreparationRun>();
    const auto run = entry.task;
    const auto generation = entry.generation;
    m_entries.insert(application, std::move(entry));
    // Started on a later turn of the main loop, as a task of its own.
    std::weak_ptr<Alive> alive = m_alive;
    runOnMainThread(run.get(), [alive, this, application, generation, run] {
        if (alive.expired()) {
            run->finish();
            return;
        }
        recover(alive, this, application, generation, run);
    });
    return run;
}

bool AccessibilityPreparation::current(const AccessibilityApplication& application, const QUuid& generation) const {
    if (!m_trusted || m_stopped) return false;
    const auto it = m_entries.constFind(application);
    return it != m_entries.constEnd() && it->generation == generation && it->task && !it->task->isCancelled();
}

void AccessibilityPreparation::markUnsupported(const AccessibilityApplication& application, const QString& attribute) {
    auto& entry = m_entries[application];
    entry.unsupported.insert(attribute);
    entry.pendingActivationUntil.erase(attribute);
}

QCoro::Task<bool> AccessibilityPreparation::waitForAttempt(int attempt, double deadline, std::stop_token stop) {
    if (attempt == 0) co_return true;
    const double delay = attemptDelays[attempt];
    if (m_clock.now() + delay >= deadline) co_return false;
    const bool slept = co_await m_clock.sleepAsync(UptimeClock::Duration(delay), stop);
    co_return slept;
}

void AccessibilityPreparation::log(const AccessibilityApplication& application, const QString& attribute,
                                   const QString& operation, AXError code, int attempt) {
    qCDebug(Diagnostics::accessibility()).noquote()
        << QStringLiteral("preparation app=%1 pid=%2 launch=%3 attribute=%4 operation=%5 code=%6 attempt=%7")
               .arg(application.bundleID)
               .arg(application.pid)
               .arg(QString::number(application.launchSeconds(), 'f', 6), attribute, operation)
               .arg(code)
               .arg(attempt + 1);
}

QCoro::Task<AccessibilityPreparation::AttributeStep> AccessibilityPreparation::enableAttribute(
    std::weak_ptr<Alive> alive, AccessibilityPreparation* self, AccessibilityApplication application, QString attribute,
    QUuid generation, double deadline, int attempt, Run run) {
    const auto code = co_await self->m_worker->enable(application, attribute, deadline, run->token());
    if (alive.expired() || !self->current(application, generation)) co_return AttributeStep::stop;
    log(application, attribute, QStringLiteral("enable"), code, attempt);
    switch (code) {
    case AXErrorCode::apiDisabled:
        self->m_trusted = false;
        self->cancelAll();
        co_return AttributeStep::stop;
    case AXErrorCode::attributeUnsupported:
        self->markUnsupported(application, attribute);
        co_return AttributeStep::settled;
    case AXErrorCode::success:
    case AXErrorCode::cannotComplete:
        self->m_entries[application].pendingActivationUntil[attribute] = self->m_clock.now() + pendingActivation;
        if (code == AXErrorCode::cannotComplete || self->m_clock.now() >= deadline) co_return AttributeStep::retry;
        break;
    default: co_return AttributeStep::retry;
    }
    const auto verify = co_await self->m_worker->read(application, attribute, deadline, run->token());
    if (alive.expired() || !self->current(application, generation)) co_return AttributeStep::stop;
    log(application, attribute, QStringLiteral("verify"), verify.code, attempt);
    if (verify.code == AXErrorCode::attributeUnsupported) {
        self->markUnsupported(application, attribute);
        co_return AttributeStep::settled;
    }
    if (verify.code == AXErrorCode::apiDisabled) {
        self->m_trusted = false;
        self->cancelAll();
        co_return AttributeStep::stop;
    }
    if (verify.code == AXErrorCode::success && verify.value == true) {
        self->m_entries[application].pendingActivationUntil.erase(attribute);
        co_return AttributeStep::settled;
    }
    co_return AttributeStep::retry;
}

QCoro::Task<AccessibilityPreparation::AttributeStep> AccessibilityPreparation::attribute(
    std::weak_ptr<Alive> alive, AccessibilityPreparation* self, AccessibilityApplication application, QString attribute,
    QUuid generation, double started, int attempt, Run run) {
    if (self->m_entries[application].unsupported.contains(attribute)) co_return AttributeStep::settled;
    const double deadline = started + budget;
    const auto read = co_await self->m_worker->read(application, attribute, deadline, run->token());
    if (alive.expired() || !self->current(application, generation)) co_return AttributeStep::stop;
    log(application, attribute, QStringLiteral("read"), read.code, attempt);
    if (read.code == AXErrorCode::apiDisabled) {
        self->m_trusted = false;
        self->cancelAll();
        co_return AttributeStep::stop;
    }
    if (read.code == AXErrorCode::attributeUnsupported) {
        self->markUnsupported(application, attribute);
        co_return AttributeStep::settled;
    }
    if (read.code != AXErrorCode::success || !read.value) co_return AttributeStep::retry;
    auto& pending = self->m_entries[application].pendingActivationUntil;
    if (*read.value) {
        pending.erase(attribute);
        co_return AttributeStep::settled;
    }
    const double now = self->m_clock.now();
    if (const auto it = pending.find(attribute); it != pending.end() && it->second > now)
        co_return AttributeStep::retry;
    pending.erase(attribute);
    if (!(now < deadline)) co_return AttributeStep::retry;
    const auto step = co_await enableAttribute(alive, self, application, attribute, generation, deadline, attempt, run);
    co_return step;
}

QCoro::Task<void> AccessibilityPreparation::recover(std::weak_ptr<Alive> alive, AccessibilityPreparation* self,
                                                    AccessibilityApplication application, QUuid generation, Run run) {
    struct Finisher {
        Run run;
        ~Finisher() { run->finish(); }
    } finisher{run};
    const QString attributes[] = {manualAccessibility, enhancedUserInterface};
    const double started = self->m_clock.now();
    const double deadline = started + budget;
    bool settledAll = false;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const bool waited = co_await self->waitForAttempt(attempt, deadline, run->token());
        if (alive.expired()) co_return;
        if (!waited) break;
        if (!self->current(application, generation) || !(self->m_clock.now() < deadline)) break;
        bool settled = true;
        bool endedEarly = false;
        for (const auto& name : attributes) {
            if (name == enhancedUserInterface &&
                !self->m_entries[application].unsupported.contains(manualAccessibility))
                break;
            if (!self->current(application, generation) || !(self->m_clock.now() < deadline)) {
                endedEarly = true;
                break;
            }
            const auto step = co_await attribute(alive, self, application, name, generation, started, attempt, run);
            if (alive.expired() || step == AttributeStep::stop) co_return;
            if (step == AttributeStep::retry) settled = false;
        }
        settledAll = settled && !endedEarly;
        if (settledAll) break;
    }
    if (alive.expired() || !self->current(application, generation)) co_return;
    auto& entry = self->m_entries[application];
    entry.finishedAt = self->m_clock.now();
    entry.task.reset();
    const QString outcome = settledAll                              ? QStringLiteral("ready-or-unsupported")
                            : !entry.pendingActivationUntil.empty() ? QStringLiteral("awaiting-activation")
                                                                    : QStringLiteral("exhausted");
    qCInfo(Diagnostics::accessibility()).noquote()
        << QStringLiteral("preparation app=%1 pid=%2 launch=%3 outcome=%4")
               .arg(application.bundleID)
               .arg(application.pid)
               .arg(QString::number(application.launchSeconds(), 'f', 6), outcome);
}

}  // namespace quillora
