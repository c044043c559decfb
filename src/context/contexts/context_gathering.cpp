#include "context/contexts/context_gathering.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>

#include <algorithm>

namespace quillora {

ContextRecipe ContextRecipe::dictation(SettingsFunction settings, std::shared_ptr<ContextSource> app,
                                       std::shared_ptr<ContextSource> nearbyText) {
    ContextRecipe recipe;
    recipe.sources = {
        std::make_shared<SettingsVocabulary>(settings),
        std::move(app),
        std::make_shared<IfAllowed>(std::move(nearbyText), settings),
    };
    recipe.steps = {std::make_shared<Deduplicate>(), std::make_shared<Budget>(characterBudget)};
    return recipe;
}

ContextRecipe ContextRecipe::retry(const DictationSettings& settings) {
    ContextRecipe recipe;
    recipe.sources = {std::make_shared<Glossary>(settings.vocabulary)};
    recipe.steps = {std::make_shared<Deduplicate>(), std::make_shared<Budget>(characterBudget)};
    return recipe;
}

std::shared_ptr<ContextGathering> ContextRecipe::start(UptimeClock clock) const {
    return ContextGathering::start(*this, std::move(clock));
}

QCoro::Task<QList<Hint>> ContextRecipe::gather(UptimeClock clock) const {
    const auto gathering = start(std::move(clock));
    auto waiting = gathering->hints(std::nullopt);
    co_return co_await waiting;
}

ContextGathering::ContextGathering(Private, QList<std::shared_ptr<const ContextStep>> steps, qsizetype sources,
                                   UptimeClock clock)
    : m_steps(std::move(steps)), m_clock(std::move(clock)) {
    m_state.arrived.resize(std::size_t(sources));
}

std::shared_ptr<ContextGathering> ContextGathering::start(const ContextRecipe& recipe, UptimeClock clock) {
    auto gathering =
        std::make_shared<ContextGathering>(Private{}, recipe.steps, recipe.sources.size(), std::move(clock));
    std::vector<std::stop_source> tasks;
    tasks.reserve(std::size_t(recipe.sources.size()));
    for (qsizetype i = 0; i < recipe.sources.size(); ++i) {
        std::stop_source stop;
        // Eager: runs until the source first waits, and ends by itself.
        runSource(gathering, recipe.sources[i], i, stop.get_token());
        tasks.push_back(std::move(stop));
    }
    const std::lock_guard lock(gathering->m_mutex);
    gathering->m_state.tasks = std::move(tasks);
    return gathering;
}

QCoro::Task<void> ContextGathering::runSource(std::weak_ptr<ContextGathering> gathering,
                                              std::shared_ptr<ContextSource> source, qsizetype index,
                                              std::stop_token stop) {
    auto reading = source->hints(std::move(stop));
    QList<Hint> hints = co_await reading;
    if (const auto alive = gathering.lock()) alive->arrive(std::move(hints), index);
}

bool ContextGathering::completeLocked() const {
    return std::all_of(m_state.arrived.begin(), m_state.arrived.end(),
                       [](const auto& slot) { return slot.has_value(); });
}

void ContextGathering::arrive(QList<Hint> hints, qsizetype index) {
    std::vector<Waiter> woken;
    {
        const std::lock_guard lock(m_mutex);
        m_state.arrived[std::size_t(index)] = std::move(hints);
        if (completeLocked()) {
            for (auto& [number, waiter] : m_state.waiting) woken.push_back(waiter);
            m_state.waiting.clear();
        }
    }
    for (Waiter& waiter : woken) {
        waiter.timer.request_stop();
        resume(waiter);
    }
}

void ContextGathering::timeOut(int number) {
    std::optional<Waiter> waiter;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_state.waiting.find(number);
        if (found == m_state.waiting.end()) return;
        waiter = found->second;
        m_state.waiting.erase(found);
    }
    resume(*waiter);
}

void ContextGathering::resume(const Waiter& waiter) {
    if (!waiter.resumeOn) {
        waiter.handle.resume();
        return;
    }
    const std::coroutine_handle<> handle = waiter.handle;
    QMetaObject::invokeMethod(
        waiter.resumeOn, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<void> ContextGathering::runTimer(std::weak_ptr<ContextGathering> gathering, int waiter, double deadline,
                                             UptimeClock clock, std::stop_token stop) {
    const double left = std::max(0.0, deadline - clock.now());
    auto sleeping = clock.sleepAsync(UptimeClock::Duration(left), std::move(stop));
    co_await sleeping;
    // Also when the sleep was cut short: the waiter is resumed only if it is still waiting.
    if (const auto alive = gathering.lock()) alive->timeOut(waiter);
}

// Stores the caller as a waiter unless the gathering is already complete.
class ContextGathering::Suspension {
public:
    Suspension(ContextGathering& gathering, std::optional<double> deadline)
        : m_gathering(gathering), m_deadline(deadline) {}

    [[nodiscard]] bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle) {
        ContextGathering& gathering = m_gathering;
        const std::optional<double> deadline = m_deadline;
        int number = 0;
        std::stop_token timer;
        {
            const std::lock_guard lock(gathering.m_mutex);
            if (gathering.completeLocked()) return false;
            number = ++gathering.m_state.nextWaiter;
            Waiter waiter{handle, QAbstractEventDispatcher::instance(), {}};
            timer = waiter.timer.get_token();
            gathering.m_state.waiting.emplace(number, std::move(waiter));
        }
        // From here on the caller may be resumed at any time: no member of this awaiter is touched.
        if (deadline) runTimer(gathering.weak_from_this(), number, *deadline, gathering.m_clock, std::move(timer));
        return true;
    }

    void await_resume() const noexcept {}

private:
    ContextGathering& m_gathering;
    std::optional<double> m_deadline;
};

QCoro::Task<QList<Hint>> ContextGathering::hints(std::optional<double> deadline) {
    const auto self = shared_from_this();
    Suspension suspension(*this, deadline);
    co_await suspension;
    QList<Hint> joined;
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& slot : m_state.arrived) {
            if (slot) joined.append(*slot);
        }
    }
    for (const auto& step : m_steps) joined = step->apply(joined);
    co_return joined;
}

QCoro::Task<QString> ContextGathering::text(std::optional<double> deadline) {
    auto waiting = hints(deadline);
    const QList<Hint> joined = co_await waiting;
    co_return ContextText::render(joined);
}

void ContextGathering::cancel() {
    std::vector<std::stop_source> tasks;
    {
        const std::lock_guard lock(m_mutex);
        tasks = m_state.tasks;
    }
    for (auto& task : tasks) task.request_stop();
}

}  // namespace quillora
