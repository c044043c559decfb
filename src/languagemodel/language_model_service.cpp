#include "languagemodel/language_model_service.h"

#include "foundation/diagnostics.h"
#include "kit/models/model_weights.h"
#include "languagemodel/prompt_tokens.h"
#include "ml/buffer_pool.h"
#include "ml/ops.h"

#include <QCoroFuture>
#include <QPromise>

#include <malloc.h>

#include <algorithm>
#include <set>
#include <utility>

namespace quillora {

struct LanguageModelService::ProcessedPrefix {
    std::int64_t key = 0;
    std::vector<TokenId> tokens;
    ml::KVCaches cache;  // after running exactly `tokens`
};

struct LanguageModelService::Load {
    QPromise<Result<void>> promise;
    QFuture<Result<void>> done;
};

struct LanguageModelService::Request {
    QString instructions;
    QList<Exchange> examples;
    QString input;
    int maxTokens = 0;
    GPULease::Priority priority = GPULease::Priority::finishing;
    // completeTokens: probabilities, and `notLoaded` rather than `cleanupNotLoaded`.
    bool tokenwise = false;
};

namespace {

using Reason = CleanupError::ModelUnavailable;

CompletionFailure unavailable(Reason reason) { return CleanupError::modelUnavailable(reason); }

CompletionFailure fault(const QString& description) { return CompletionFault{description}; }

CompletionFailure fault(TokenizerError error) { return CompletionFault{QString::fromUtf8(errorMessage(error))}; }

// Greedy choice that records the probability of each chosen token.
class GreedyWithProbabilities {
public:
    std::vector<ml::Array> probabilities;

    std::int32_t sample(const ml::Array& logits) {
        probabilities.push_back(ml::max(ml::softmax(logits.astype(ml::Dtype::f32))));
        return ml::argmax(logits).item<std::int32_t>();
    }
};

// The reply ends at the end-of-sequence token or the end of the turn, whichever the tokenizer knows.
std::set<TokenId> stopTokens(const Tokenizer& tokenizer) {
    std::set<TokenId> stops;
    if (const auto eos = tokenizer.eosTokenId()) stops.insert(*eos);
    if (const auto end = tokenizer.tokenToId("<|im_end|>")) stops.insert(*end);
    return stops;
}

}  // namespace

LanguageModelService::LanguageModelService(GPULease& lease) : LanguageModelService(lease, Options()) {}

LanguageModelService::LanguageModelService(GPULease& lease, Options options)
    : m_lease(lease), m_options(std::move(options)) {
    if (!m_options.loader)
        m_options.loader = [](const QString& folder) -> std::expected<std::shared_ptr<LanguageModel>, QString> {
            auto loaded = Qwen3LanguageModel::load(folder.toStdString());
            if (!loaded) return std::unexpected(QString::fromStdString(loaded.error()));
            return std::move(*loaded);
        };
    if (!m_options.readAhead)
        m_options.readAhead = [](const QString& folder, std::stop_token stop) {
            return ModelWeights::readAhead(folder, std::move(stop));
        };
}

LanguageModelService::~LanguageModelService() {
    m_stopping.request_stop();
    std::lock_guard lock(m_mutex);
    cancelIdleTimerLocked();
}

bool LanguageModelService::busy() const { return m_working > 0 || m_loading != nullptr; }

bool LanguageModelService::isLoaded() const {
    std::lock_guard lock(m_mutex);
    return m_context != nullptr;
}

bool LanguageModelService::inUse() const {
    std::lock_guard lock(m_mutex);
    return busy() || m_pins->pinned();
}

std::shared_ptr<ModelPin> LanguageModelService::pin() {
    auto counted = m_pins->pin();
    // The release settles on the main thread and keeps the service alive until then.
    auto settling =
        std::make_shared<ModelPin>([self = shared_from_this()] { runOnMainThread([self] { self->settle(); }); });
    return std::make_shared<ModelPin>(std::vector<std::shared_ptr<ModelPin>>{counted, settling});
}

QCoro::Task<void> LanguageModelService::configure(std::optional<QString> directory,
                                                  std::optional<std::chrono::seconds> idleUnload, Check checking) {
    {
        std::lock_guard lock(m_mutex);
        m_directory = std::move(directory);
        m_idleUnload = idleUnload;
        m_check = std::move(checking);
    }
    settle();
    co_return;
}

// ---- lifecycle

namespace {

// Freed model memory goes back to the system: the pool's cached buffers, and what the allocator
// keeps in its arenas (each worker thread has one, which the allocator never shrinks by itself).
void giveBackMemory() {
    ml::BufferPool::shared().clearCache();
    ::malloc_trim(0);
}

}  // namespace

bool LanguageModelService::unloadLocked(std::shared_ptr<LanguageModel>& dropped) {
    if (!m_context || busy()) return false;
    // Under the pins' lock, so that a pin taken at this moment either keeps the model or comes after.
    if (!m_pins->unlessPinned([&] { dropped = std::move(m_context); })) return false;
    m_prefixes.clear();
    m_draft.reset();
    m_loadedFrom.reset();
    cancelIdleTimerLocked();
    return true;
}

bool LanguageModelService::unload() {
    std::shared_ptr<LanguageModel> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (!unloadLocked(dropped)) return false;
    }
    // Freed outside the lock: giving back gigabytes takes a moment.
    dropped.reset();
    giveBackMemory();
    return true;
}

void LanguageModelService::clearCaches() {
    std::vector<std::shared_ptr<const ProcessedPrefix>> dropped;
    std::lock_guard lock(m_mutex);
    if (m_working != 0) return;
    dropped.swap(m_prefixes);
    if (m_draft) dropped.push_back(std::exchange(m_draft, nullptr));
}

void LanguageModelService::settle() {
    std::shared_ptr<LanguageModel> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (busy() || m_pins->pinned()) return;
        if (m_context && (!m_directory || m_loadedFrom != m_directory)) {
            (void)unloadLocked(dropped);
        } else {
            scheduleIdleUnloadLocked();
            return;
        }
    }
    dropped.reset();
    giveBackMemory();
}

void LanguageModelService::begin() {
    std::lock_guard lock(m_mutex);
    ++m_working;
    cancelIdleTimerLocked();
}

void LanguageModelService::end() {
    {
        std::lock_guard lock(m_mutex);
        --m_working;
    }
    settle();
}

void LanguageModelService::cancelIdleTimerLocked() {
    if (m_idleTimer) m_idleTimer->request_stop();
    m_idleTimer.reset();
}

namespace {

QCoro::Task<void> idleTimer(std::weak_ptr<LanguageModelService> service, std::stop_token stop, UptimeClock clock,
                            UptimeClock::Duration duration) {
    const bool slept = co_await clock.sleepAsync(duration, stop);
    if (!slept || stop.stop_requested()) co_return;
    if (const auto alive = service.lock()) (void)alive->unload();
}

}  // namespace

void LanguageModelService::scheduleIdleUnloadLocked() {
    cancelIdleTimerLocked();
    if (!m_idleUnload || !m_context) return;
    auto timer = std::make_shared<std::stop_source>();
    m_idleTimer = timer;
    runOnMainThread(
        [service = weak_from_this(), timer, clock = m_options.clock, duration = UptimeClock::Duration(*m_idleUnload)] {
            if (timer->stop_requested()) return;
            // Runs on by itself; the stop source ends it early.
            (void)idleTimer(service, timer->get_token(), clock, duration);
        });
}

// The service's coroutines may outlive it (its owner lets go while their work runs): after each
// suspension they go on only while `alive` still holds it, and otherwise end as cancelled.
QCoro::Task<LanguageModelService::Result<void>> LanguageModelService::ensureLoaded() {
    const std::weak_ptr<LanguageModelService> alive = weak_from_this();
    std::shared_ptr<Load> running;
    std::shared_ptr<Load> load;
    QString directory;
    Check check;
    {
        std::lock_guard lock(m_mutex);
        if (m_context) co_return Result<void>{};
        running = m_loading;
        if (!running) {
            if (!m_directory) co_return std::unexpected(unavailable(Reason::notDownloaded));
            directory = *m_directory;
            check = m_check;
            load = std::make_shared<Load>();
            load->done = load->promise.future();
            load->promise.start();
            m_loading = load;
        }
    }
    if (running) co_return co_await running->done;

    // The load belongs to the service, not to this caller: it runs to its end, and a loaded model
    // serves later requests even when this one is cancelled meanwhile.
    std::function<QFuture<Result<void>>()> start = [alive, directory] {
        if (const auto self = alive.lock()) return self->loadJob(directory);
        return QtFuture::makeReadyFuture(Result<void>(std::unexpected(CompletionFailure(Cancellation{}))));
    };
    QFuture<Result<void>> done = load->done;
    (void)runLoad(load, std::move(check), std::move(start));
    const Result<void> outcome = co_await done;
    const auto self = alive.lock();
    if (!self) co_return outcome;
    {
        std::lock_guard lock(m_mutex);
        if (m_loading == load) m_loading.reset();
    }
    settle();
    co_return outcome;
}

QCoro::Task<void> LanguageModelService::runLoad(std::shared_ptr<Load> load, Check check,
                                                std::function<QFuture<Result<void>>()> start) {
    Result<void> outcome;
    if (check) {
        const ModelResult<void> checked = co_await check();
        if (!checked) {
            if (isCancellation(checked.error()))
                outcome = std::unexpected(CompletionFailure(Cancellation{}));
            else
                outcome = std::unexpected(unavailable(Reason::filesChanged));
        }
    }
    if (outcome) {
        QFuture<Result<void>> job = start();
        outcome = co_await job;
    }
    load->promise.addResult(outcome);
    load->promise.finish();
}

QFuture<LanguageModelService::Result<void>> LanguageModelService::loadJob(QString directory) {
    return m_executor.submit([this, directory] { return loadNow(directory); });
}

LanguageModelService::Result<void> LanguageModelService::loadNow(const QString& directory) {
    // The disk is read before the lease is asked for, so reading never holds the cores.
    if (auto read = m_options.readAhead(directory, m_stopping.get_token()); !read) {
        if (isCancellation(read.error())) return std::unexpected(CompletionFailure(Cancellation{}));
        qCCritical(Diagnostics::models(), "Language model read-ahead failed: %s",
                   qUtf8Printable(debugDescription(read.error())));
        return std::unexpected(fault(errorDescription(read.error(), {})));
    }
    if (!m_lease.acquire(GPULease::Priority::preparing, m_stopping.get_token()))
        return std::unexpected(CompletionFailure(Cancellation{}));
    auto model = m_options.loader(directory);
    if (!model) {
        m_lease.release();
        qCCritical(Diagnostics::models(), "Language model load failed: %s", qUtf8Printable(model.error()));
        return std::unexpected(fault(model.error()));
    }
    {
        std::lock_guard lock(m_mutex);
        m_context = std::move(*model);
        m_loadedFrom = directory;
        m_prefixes.clear();
        m_draft.reset();
    }
    m_lease.release();
    return {};
}

// ---- prefixes

QCoro::Task<LanguageModelService::Result<void>> LanguageModelService::prepare(QString instructions,
                                                                              QList<Exchange> examples,
                                                                              std::stop_token stop) {
    co_return co_await prepare(std::move(instructions), std::move(examples), GPULease::Priority::preparing,
                               std::move(stop));
}

QCoro::Task<LanguageModelService::Result<void>> LanguageModelService::prepare(QString instructions,
                                                                              QList<Exchange> examples,
                                                                              GPULease::Priority priority,
                                                                              std::stop_token stop) {
    const std::weak_ptr<LanguageModelService> alive = weak_from_this();
    begin();
    const Result<void> outcome =
        co_await prepareWork(std::move(instructions), std::move(examples), priority, std::move(stop));
    if (const auto self = alive.lock()) end();
    co_return outcome;
}

QCoro::Task<LanguageModelService::Result<void>> LanguageModelService::prepareWork(QString instructions,
                                                                                  QList<Exchange> examples,
                                                                                  GPULease::Priority priority,
                                                                                  std::stop_token stop) {
    const std::weak_ptr<LanguageModelService> alive = weak_from_this();
    const Result<void> loaded = co_await ensureLoaded();
    if (!loaded) co_return loaded;
    if (stop.stop_requested()) co_return std::unexpected(CompletionFailure(Cancellation{}));
    QFuture<Result<void>> job;
    {
        const auto self = alive.lock();
        if (!self) co_return std::unexpected(CompletionFailure(Cancellation{}));
        const std::int64_t key = PromptTokens::key(instructions, examples);
        {
            std::lock_guard lock(m_mutex);
            if (std::ranges::any_of(m_prefixes, [key](const auto& prefix) { return prefix->key == key; }))
                co_return Result<void>{};
        }
        job = prefixJob(std::move(instructions), std::move(examples), priority, std::move(stop));
    }
    co_return co_await job;
}

QFuture<LanguageModelService::Result<void>> LanguageModelService::prefixJob(QString instructions,
                                                                            QList<Exchange> examples,
                                                                            GPULease::Priority priority,
                                                                            std::stop_token stop) {
    return m_executor.submit([this, instructions, examples, priority, stop] {
        return processPrefix(instructions, examples, priority, stop);
    });
}

LanguageModelService::Result<void> LanguageModelService::processPrefix(const QString& instructions,
                                                                       const QList<Exchange>& examples,
                                                                       GPULease::Priority priority,
                                                                       std::stop_token stop) {
    const std::int64_t key = PromptTokens::key(instructions, examples);
    std::shared_ptr<LanguageModel> model;
    {
        std::lock_guard lock(m_mutex);
        // Another request may have stored it while this one waited.
        const auto stored = std::ranges::find_if(m_prefixes, [key](const auto& prefix) { return prefix->key == key; });
        if (stored != m_prefixes.end()) {
            std::rotate(stored, stored + 1, m_prefixes.end());
            return {};
        }
        model = m_context;
    }
    if (!model) return {};

    auto tokens = PromptTokens::prefix(model->tokenizer(), instructions, examples);
    if (!tokens) return std::unexpected(fault(tokens.error()));
    auto prefix = std::make_shared<ProcessedPrefix>();
    prefix->key = key;
    prefix->tokens = std::move(*tokens);
    prefix->cache = model->makeCaches();

    if (auto done = prefillInSteps(*model, prefix->tokens, 0, prefix->cache, priority, stop); !done) return done;

    std::lock_guard lock(m_mutex);
    ++m_prefixesProcessed;
    m_prefixes.push_back(std::move(prefix));
    if (m_prefixes.size() > maxPrefixes) m_prefixes.erase(m_prefixes.begin());
    return {};
}

LanguageModelService::Result<void> LanguageModelService::prefillInSteps(const LanguageModel& model,
                                                                        std::span<const TokenId> tokens,
                                                                        std::size_t from, ml::KVCaches& caches,
                                                                        GPULease::Priority priority,
                                                                        const std::stop_token& stop) {
    // A long prompt takes seconds: the lease is taken per step, so that a recognition waiting to
    // finish gets the cores between two steps, and a stop ends a step between layers.
    for (std::size_t at = from; at < tokens.size(); at += std::size_t(prefillStep)) {
        if (!m_lease.acquire(priority, stop)) return std::unexpected(CompletionFailure(Cancellation{}));
        if (stop.stop_requested()) {
            m_lease.release();
            return std::unexpected(CompletionFailure(Cancellation{}));
        }
        const bool ran =
            model.prefill(tokens.subspan(at, std::min(tokens.size() - at, std::size_t(prefillStep))), caches, stop);
        m_lease.release();
        if (!ran) return std::unexpected(CompletionFailure(Cancellation{}));
    }
    return {};
}

namespace {

// Where a stored prompt's caches can take a new prompt up: the tokens both begin with, less one
// when that is all of the new prompt (its last token must run for the logits after it).
std::size_t sharedStart(std::span<const TokenId> stored, std::span<const TokenId> prompt) {
    const auto same =
        std::size_t(std::mismatch(stored.begin(), stored.end(), prompt.begin(), prompt.end()).first - stored.begin());
    return same == prompt.size() && same > 0 ? same - 1 : same;
}

// Copies of `caches` holding their first `length` positions.
ml::KVCaches cachesUpTo(const ml::KVCaches& caches, std::size_t length) {
    ml::KVCaches copies;
    copies.reserve(caches.size());
    for (const auto& cache : caches) {
        copies.push_back(cache.deepCopy());
        copies.back().trim(copies.back().length() - std::int64_t(length));
    }
    return copies;
}

}  // namespace

// ---- drafts of the input

QCoro::Task<LanguageModelService::Result<void>> LanguageModelService::prepareInput(QString instructions,
                                                                                   QList<Exchange> examples,
                                                                                   QString input,
                                                                                   std::stop_token stop) {
    const std::weak_ptr<LanguageModelService> alive = weak_from_this();
    begin();
    Result<void> outcome = co_await prepareWork(instructions, examples, GPULease::Priority::preparing, stop);
    if (outcome) {
        QFuture<Result<void>> job;
        if (const auto self = alive.lock())
            job = m_executor.submit([this, instructions, examples, input, stop] {
                return processDraft(instructions, examples, input, stop);
            });
        else
            job = QtFuture::makeReadyFuture(Result<void>(std::unexpected(CompletionFailure(Cancellation{}))));
        outcome = co_await job;
    }
    if (const auto self = alive.lock()) end();
    co_return outcome;
}

LanguageModelService::Result<void> LanguageModelService::processDraft(const QString& instructions,
                                                                      const QList<Exchange>& examples,
                                                                      const QString& input, std::stop_token stop) {
    std::shared_ptr<LanguageModel> model;
    {
        std::lock_guard lock(m_mutex);
        model = m_context;
    }
    if (!model) return {};
    auto tokens = PromptTokens::of(model->tokenizer(), instructions, examples, input);
    if (!tokens) return std::unexpected(fault(tokens.error()));
    auto draft = std::make_shared<ProcessedPrefix>();
    draft->key = PromptTokens::key(instructions, examples);
    draft->tokens = std::move(*tokens);

    // From the stored prompt that shares the longest start with this one: the earlier draft's up
    // to the first token the inputs differ in, or the prefix's.
    std::shared_ptr<const ProcessedPrefix> start;
    std::shared_ptr<ProcessedPrefix> earlier;
    std::size_t from = 0;
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::shared_ptr<const ProcessedPrefix>> stored = m_prefixes;
        if (m_draft) stored.push_back(m_draft);
        for (const auto& candidate : stored) {
            const std::size_t shared = sharedStart(candidate->tokens, draft->tokens);
            if (candidate->key == draft->key && shared > from) {
                start = candidate;
                from = shared;
            }
        }
        // The earlier draft is done with: its caches are taken rather than copied.
        if (start && start == m_draft) earlier = std::exchange(m_draft, nullptr);
    }
    if (earlier) {
        draft->cache = std::move(earlier->cache);
        for (auto& cache : draft->cache) cache.trim(cache.length() - std::int64_t(from));
    } else {
        draft->cache = start ? cachesUpTo(start->cache, from) : model->makeCaches();
    }
    auto done = prefillInSteps(*model, draft->tokens, from, draft->cache, GPULease::Priority::preparing, stop);
    if (!done && !isCancellation(done.error())) return done;
    // A stopped run keeps the steps it finished: its caches hold the draft's first positions, which
    // a completion that begins alike still takes up.
    if (!done) draft->tokens.resize(std::size_t(draft->cache.empty() ? 0 : draft->cache.front().length()));
    std::lock_guard lock(m_mutex);
    m_draft = std::move(draft);
    return done;
}

// ---- completions

QCoro::Task<LanguageModelService::Result<QString>> LanguageModelService::complete(QString instructions,
                                                                                  QList<Exchange> examples,
                                                                                  QString input, int maxTokens,
                                                                                  std::stop_token stop) {
    Request request{std::move(instructions),
                    std::move(examples),
                    std::move(input),
                    maxTokens,
                    GPULease::Priority::finishing,
                    false};
    const Result<QList<CompletedToken>> generated = co_await run(std::move(request), std::move(stop));
    if (!generated) co_return std::unexpected(generated.error());
    co_return generated->isEmpty() ? QString() : generated->front().text;
}

QCoro::Task<LanguageModelService::Result<QList<CompletedToken>>> LanguageModelService::completeTokens(
    QString instructions, QList<Exchange> examples, QString input, int maxTokens, std::stop_token stop) {
    Request request{
        std::move(instructions), std::move(examples), std::move(input), maxTokens, GPULease::Priority::resolving, true};
    co_return co_await run(std::move(request), std::move(stop));
}

QCoro::Task<LanguageModelService::Result<QList<CompletedToken>>> LanguageModelService::run(Request request,
                                                                                           std::stop_token stop) {
    const std::weak_ptr<LanguageModelService> alive = weak_from_this();
    begin();
    const Result<void> prepared = co_await prepare(request.instructions, request.examples, request.priority, stop);
    Result<QList<CompletedToken>> generated = std::unexpected(CompletionFailure(Cancellation{}));
    if (!prepared) {
        generated = std::unexpected(prepared.error());
    } else if (alive.lock()) {
        QFuture<Result<QList<CompletedToken>>> job = generationJob(std::move(request), std::move(stop));
        generated = co_await job;
    }
    if (const auto self = alive.lock()) end();
    co_return generated;
}

QFuture<LanguageModelService::Result<QList<CompletedToken>>> LanguageModelService::generationJob(Request request,
                                                                                                 std::stop_token stop) {
    return m_executor.submit([this, request = std::move(request), stop] { return generate(request, stop); });
}

// `complete` gets its whole reply as the one element of the list.
LanguageModelService::Result<QList<CompletedToken>> LanguageModelService::generate(const Request& request,
                                                                                   std::stop_token stop) {
    std::shared_ptr<LanguageModel> model;
    {
        std::lock_guard lock(m_mutex);
        model = m_context;
    }
    if (!model) return std::unexpected(unavailable(request.tokenwise ? Reason::notLoaded : Reason::cleanupNotLoaded));
    if (!m_lease.acquire(request.priority, stop)) return std::unexpected(CompletionFailure(Cancellation{}));
    struct Held {
        GPULease& lease;
        ~Held() { lease.release(); }
    } held{m_lease};
    if (stop.stop_requested()) return std::unexpected(CompletionFailure(Cancellation{}));

    const Tokenizer& tokenizer = model->tokenizer();
    auto prompt = PromptTokens::of(tokenizer, request.instructions, request.examples, request.input);
    if (!prompt) return std::unexpected(fault(prompt.error()));

    // The newest stored prefix of these instructions that the prompt really begins with, or the
    // kept draft's prompt when the two share a longer start.
    const std::int64_t key = PromptTokens::key(request.instructions, request.examples);
    std::shared_ptr<const ProcessedPrefix> prefix;
    std::shared_ptr<ProcessedPrefix> drafted;
    std::size_t shared = 0;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_prefixes.rbegin(); it != m_prefixes.rend(); ++it) {
            const auto& tokens = (*it)->tokens;
            if ((*it)->key == key && tokens.size() <= prompt->size() &&
                std::equal(tokens.begin(), tokens.end(), prompt->begin())) {
                prefix = *it;
                shared = tokens.size();
                break;
            }
        }
        if (m_draft && m_draft->key == key && sharedStart(m_draft->tokens, *prompt) > shared) {
            shared = sharedStart(m_draft->tokens, *prompt);
            drafted = std::exchange(m_draft, nullptr);
        }
    }
    // A reply mostly copies its input: what follows the reply's last tokens where the prompt
    // holds them is guessed and checked in the same pass, with the very tokens of greedy steps.
    ml::DraftSource draft{*prompt, false};
    std::vector<TokenId> feed;
    ml::KVCaches caches;
    if (drafted) {
        // Taken, not copied: a copy of the whole prompt's caches would cost the release more than
        // running it again from the prefix.
        feed.assign(prompt->begin() + std::ptrdiff_t(shared), prompt->end());
        caches = std::move(drafted->cache);
        for (auto& cache : caches) cache.trim(cache.length() - std::int64_t(shared));
    } else if (prefix) {
        feed.assign(prompt->begin() + std::ptrdiff_t(shared), prompt->end());
        caches = cachesUpTo(prefix->cache, shared);
    } else {
        feed = std::move(*prompt);
        caches = model->makeCaches();
    }

    ml::GenerateParameters parameters;
    parameters.maxTokens = std::max(request.maxTokens, 0);
    parameters.temperature = 0;
    parameters.topP = 1;
    parameters.topK = 0;
    parameters.minP = 0;
    parameters.prefillStepSize = prefillStep;
    parameters.draft = std::move(draft);
    // A cleanup past its deadline must give the cores back within a layer, not after a long prompt.
    parameters.stop = stop;
    auto sampler = std::make_shared<GreedyWithProbabilities>();
    ml::Sampler sample;
    if (request.tokenwise) sample = [sampler](const ml::Array& logits) { return sampler->sample(logits); };
    const auto source = model->generate(std::move(feed), std::move(caches), parameters, sample);

    const std::set<TokenId> stops = stopTokens(tokenizer);
    std::vector<TokenId> kept;
    while (const auto token = source->next()) {
        if (stops.contains(*token)) break;
        if (stop.stop_requested()) return std::unexpected(CompletionFailure(Cancellation{}));
        kept.push_back(*token);
    }
    if (stop.stop_requested()) return std::unexpected(CompletionFailure(Cancellation{}));

    QList<CompletedToken> result;
    if (!request.tokenwise) {
        if (!kept.empty()) result.append({QString::fromStdString(tokenizer.decode(kept, true)), 1.0});
        return result;
    }
    for (std::size_t i = 0; i < kept.size() && i < sampler->probabilities.size(); ++i) {
        const std::span<const TokenId> one(&kept[i], 1);
        result.append(
            {QString::fromStdString(tokenizer.decode(one, true)), double(sampler->probabilities[i].item<float>())});
    }
    return result;
}

}  // namespace quillora
