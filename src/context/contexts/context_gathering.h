#pragma once

#include "context/contexts/context_source.h"
#include "foundation/uptime_clock.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <coroutine>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace quillora {

class ContextGathering;

// Which sources give hints for one recording, and how the joined list is transformed.
struct ContextRecipe {
    QList<std::shared_ptr<ContextSource>> sources;
    QList<std::shared_ptr<const ContextStep>> steps;

    static constexpr qsizetype characterBudget = 1500;

    // The composed vocabulary, the application's name, then the field's text when nearby text may
    // be read; deduplicated and cut to the budget.
    [[nodiscard]] static ContextRecipe dictation(SettingsFunction settings, std::shared_ptr<ContextSource> app,
                                                 std::shared_ptr<ContextSource> nearbyText);
    // The same with the application in front as `app`; defined by the desktop layer, which knows
    // that application.
    [[nodiscard]] static ContextRecipe dictation(SettingsFunction settings, std::shared_ptr<ContextSource> nearbyText);
    // The vocabulary of settings already resolved.
    [[nodiscard]] static ContextRecipe retry(const DictationSettings& settings);
    [[nodiscard]] static ContextRecipe empty() { return {}; }

    // Starts every source at once; deadlines are instants of `clock`.
    [[nodiscard]] std::shared_ptr<ContextGathering> start(UptimeClock clock = UptimeClock()) const;
    // Waits for every source.
    [[nodiscard]] QCoro::Task<QList<Hint>> gather(UptimeClock clock = UptimeClock()) const;
};

// The hints of one recording as they arrive: every source runs in a task of its own, and a waiter
// gets the joined list in source order once all have answered or at its deadline. The source and
// timer tasks hold the gathering weakly; a waiter keeps it alive while it waits. Thread-safe: a
// waiter is resumed on the event loop of the thread it waited on, never inside a source.
class ContextGathering : public std::enable_shared_from_this<ContextGathering> {
public:
    [[nodiscard]] static std::shared_ptr<ContextGathering> start(const ContextRecipe& recipe,
                                                                 UptimeClock clock = UptimeClock());

    ContextGathering(const ContextGathering&) = delete;
    ContextGathering& operator=(const ContextGathering&) = delete;

    // The hints after the steps, of the sources that had answered when the caller was resumed: at
    // once when complete, else when the last source answers or at `deadline` (seconds of the clock),
    // whichever comes first. Without a deadline it waits for every source.
    [[nodiscard]] QCoro::Task<QList<Hint>> hints(std::optional<double> deadline);
    // `ContextText::render` of `hints`.
    [[nodiscard]] QCoro::Task<QString> text(std::optional<double> deadline);
    // Stops the source tasks; resumes no waiter (a cancelled source still answers, timers still fire).
    void cancel();

private:
    struct Private {};

    struct Waiter {
        std::coroutine_handle<> handle;
        // The event dispatcher of the waiter's thread; none on a thread without an event loop.
        QObject* resumeOn = nullptr;
        std::stop_source timer;
    };

    struct State {
        std::vector<std::optional<QList<Hint>>> arrived;
        std::map<int, Waiter> waiting;
        int nextWaiter = 0;
        std::vector<std::stop_source> tasks;
    };

    class Suspension;

public:
    ContextGathering(Private, QList<std::shared_ptr<const ContextStep>> steps, qsizetype sources, UptimeClock clock);

private:
    void arrive(QList<Hint> hints, qsizetype index);
    void timeOut(int waiter);
    [[nodiscard]] bool completeLocked() const;
    static void resume(const Waiter& waiter);

    static QCoro::Task<void> runSource(std::weak_ptr<ContextGathering> gathering, std::shared_ptr<ContextSource> source,
                                       qsizetype index, std::stop_token stop);
    static QCoro::Task<void> runTimer(std::weak_ptr<ContextGathering> gathering, int waiter, double deadline,
                                      UptimeClock clock, std::stop_token stop);

    const QList<std::shared_ptr<const ContextStep>> m_steps;
    const UptimeClock m_clock;
    mutable std::mutex m_mutex;
    State m_state;
};

}  // namespace quillora
