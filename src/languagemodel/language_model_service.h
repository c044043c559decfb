#pragma once

#include "foundation/concurrency.h"
#include "foundation/uptime_clock.h"
#include "kit/cleanup/exchange.h"
#include "kit/cleanup/text_completing.h"
#include "kit/models/model_error.h"
#include "kit/models/model_pins.h"
#include "kit/recognition/gpu_lease.h"
#include "languagemodel/language_model.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace quillora {

// The one local instruction-tuned model, behind cleanup, layout and the writing-style classifier.
// It loads lazily, one load at a time; keeps the last few instruction-and-example prefixes run
// through the model so that a request pays only for its input; and unloads after an idle time,
// when its folder changes or on demand, never while work runs, a load runs or a pin is held.
//
// The asynchronous operations are started and awaited on the main thread; their model work runs
// on the service's own worker, one job at a time, under the process-wide GPU lease. `isLoaded`,
// `inUse`, `unload()`, `clearCaches()` and `pin()` are safe from any thread. Make it with
// std::make_shared: pins keep it alive and the idle timer finds it through a weak reference.
class LanguageModelService : public TextCompleting, public std::enable_shared_from_this<LanguageModelService> {
public:
    // Run before each load on the main thread; confirms the model files.
    using Check = std::function<QCoro::Task<ModelResult<void>>()>;
    // Makes the model and its tokenizer from a folder (blocking, on the service's worker).
    using Loader = std::function<std::expected<std::shared_ptr<LanguageModel>, QString>(const QString& folder)>;
    // Reads the weights ahead before the lease is asked for.
    using ReadAhead = std::function<ModelResult<void>(const QString& folder, std::stop_token stop)>;

    struct Options {
        // A Qwen3 decoder from the folder when empty.
        Loader loader;
        // ModelWeights::readAhead when empty.
        ReadAhead readAhead;
        UptimeClock clock = UptimeClock();
    };

    static constexpr std::size_t maxPrefixes = 4;
    static constexpr std::int64_t prefillStep = 512;

    explicit LanguageModelService(GPULease& lease);
    LanguageModelService(GPULease& lease, Options options);
    ~LanguageModelService() override;
    LanguageModelService(const LanguageModelService&) = delete;
    LanguageModelService& operator=(const LanguageModelService&) = delete;

    // Prefixes run through the model since the service was made.
    [[nodiscard]] std::int64_t prefixesProcessed() const { return m_prefixesProcessed; }
    [[nodiscard]] virtual bool isLoaded() const;
    // Work runs, a load runs, or a pin is held.
    [[nodiscard]] virtual bool inUse() const;
    // Nothing unloads the model while a pin is held; the release settles the service.
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override;
    // Stores the folder (none: no model), the idle time (none: stays loaded) and the check, then
    // unloads a model from another folder or restarts the idle timer, unless work runs. Loads
    // nothing.
    virtual QCoro::Task<void> configure(std::optional<QString> directory,
                                        std::optional<std::chrono::seconds> idleUnload, Check checking);
    // Drops an idle, unpinned model; false when there was none or it was kept.
    virtual bool unload();
    // Forgets the stored prefixes, unless work runs.
    virtual void clearCaches();

    // Loads the model when needed and stores the prefix of these instructions and examples.
    QCoro::Task<Completion<void>> prepare(QString instructions, QList<Exchange> examples,
                                          std::stop_token stop = {}) override;
    QCoro::Task<Completion<void>> prepare(QString instructions, QList<Exchange> examples, GPULease::Priority priority,
                                          std::stop_token stop);
    // Stores the prefix, then runs the whole prompt with this draft of the input and keeps its
    // caches (the latest draft only), from the longest start it shares with the draft kept before.
    // The next completion that shares a longer start with it than with the prefix takes them. A
    // stopped run keeps the part of the draft it ran.
    QCoro::Task<Completion<void>> prepareInput(QString instructions, QList<Exchange> examples, QString input,
                                               std::stop_token stop = {}) override;
    // The greedy reply, at most `maxTokens` tokens, under the lease at `finishing`.
    QCoro::Task<Completion<QString>> complete(QString instructions, QList<Exchange> examples, QString input,
                                              int maxTokens, std::stop_token stop = {}) override;
    // Each generated token decoded alone with its probability, under the lease at `resolving`.
    QCoro::Task<Completion<QList<CompletedToken>>> completeTokens(QString instructions, QList<Exchange> examples,
                                                                  QString input, int maxTokens,
                                                                  std::stop_token stop = {}) override;

private:
    struct ProcessedPrefix;
    struct Load;
    struct Request;
    template <typename T>
    using Result = Completion<T>;

    // Unloads a stale model or restarts the idle timer, unless work or a load runs or a pin is held.
    void settle();
    void begin();
    void end();
    QCoro::Task<Result<void>> ensureLoaded();
    static QCoro::Task<void> runLoad(std::shared_ptr<Load> load, Check check,
                                     std::function<QFuture<Result<void>>()> start);
    QFuture<Result<void>> loadJob(QString directory);
    Result<void> loadNow(const QString& directory);
    QCoro::Task<Result<void>> prepareWork(QString instructions, QList<Exchange> examples, GPULease::Priority priority,
                                          std::stop_token stop);
    Result<void> processDraft(const QString& instructions, const QList<Exchange>& examples, const QString& input,
                              std::stop_token stop);
    // Runs `tokens[from, end)` into `caches` in steps, taking the lease at `priority` per step.
    Result<void> prefillInSteps(const LanguageModel& model, std::span<const TokenId> tokens, std::size_t from,
                                ml::KVCaches& caches, GPULease::Priority priority, const std::stop_token& stop);
    QFuture<Result<void>> prefixJob(QString instructions, QList<Exchange> examples, GPULease::Priority priority,
                                    std::stop_token stop);
    Result<void> processPrefix(const QString& instructions, const QList<Exchange>& examples,
                               GPULease::Priority priority, std::stop_token stop);
    // Prepares the request's prefix, then generates its reply, as one piece of work.
    QCoro::Task<Result<QList<CompletedToken>>> run(Request request, std::stop_token stop);
    QFuture<Result<QList<CompletedToken>>> generationJob(Request request, std::stop_token stop);
    Result<QList<CompletedToken>> generate(const Request& request, std::stop_token stop);

    // With m_mutex held.
    [[nodiscard]] bool busy() const;
    bool unloadLocked(std::shared_ptr<LanguageModel>& dropped);
    void scheduleIdleUnloadLocked();
    void cancelIdleTimerLocked();

    GPULease& m_lease;
    Options m_options;
    const std::shared_ptr<ModelPins> m_pins = ModelPins::create();
    std::atomic<std::int64_t> m_prefixesProcessed{0};
    // Ends the lease waits of a load when the service goes.
    std::stop_source m_stopping;

    mutable std::mutex m_mutex;
    std::shared_ptr<LanguageModel> m_context;
    std::optional<QString> m_directory;
    std::optional<QString> m_loadedFrom;
    std::shared_ptr<Load> m_loading;
    int m_working = 0;
    std::vector<std::shared_ptr<const ProcessedPrefix>> m_prefixes;  // oldest first
    // The whole prompt of the latest draft input; the completion that uses it takes its caches.
    std::shared_ptr<ProcessedPrefix> m_draft;
    std::optional<std::chrono::seconds> m_idleUnload;
    Check m_check;
    std::shared_ptr<std::stop_source> m_idleTimer;

    // Last member: its thread finishes before the state above goes.
    SerialExecutor m_executor{"language-model"};
};

}  // namespace quillora
