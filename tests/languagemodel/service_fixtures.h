#pragma once

#include "languagemodel/language_model.h"
#include "languagemodel/language_model_service.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quillora::test {

// The tiny random-weight Qwen3 folder with the instruct template, written once per run; empty
// (and the calling test failed) when the tokenizer test data is missing.
[[nodiscard]] QString tinyModelFolder();
// A second copy, for a change of folder.
[[nodiscard]] QString otherTinyModelFolder();
[[nodiscard]] const Tokenizer& tinyTokenizer();

// A random-weight f16 model of about 180 MB with the tokenizer files of `tokenizerFrom`; returns the
// bytes of its weights (0 when it could not be written).
std::int64_t writeLargeModel(const std::filesystem::path& folder, const std::filesystem::path& tokenizerFrom);

// Spins the main event loop until `done` or the time-out.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A task started now and left running; its result lands in `result`.
template <typename T>
struct Started {
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    [[nodiscard]] bool finished() const { return result->has_value(); }
    [[nodiscard]] const T& value() const { return **result; }
};

template <typename T>
Started<T> start(QCoro::Task<T> task) {
    Started<T> started;
    [](QCoro::Task<T> inner, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
        *out = co_await std::move(inner);
    }(std::move(task), started.result);
    return started;
}

template <typename T>
T await(QCoro::Task<T> task) {
    auto started = start(std::move(task));
    if (!waitUntil([&] { return started.finished(); })) return T(std::unexpected(CompletionFault{"timed out"}));
    return started.value();
}

// Runs a task to its end; false when it did not end in time.
bool finish(QCoro::Task<void> task);

// A gate a worker waits at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_wake.notify_all();
        m_wake.wait(lock, [this] { return m_open; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_wake.notify_all();
    }
    [[nodiscard]] int arrived() const {
        std::lock_guard lock(m_mutex);
        return m_arrived;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_open = false;
    int m_arrived = 0;
};

// A clock whose sleeps end when the test moves it past their end.
class SteppedClock {
public:
    void advance(double seconds) { m_state->now = m_state->now.load() + seconds; }
    [[nodiscard]] int sleeping() const { return m_state->sleeping; }
    // Sleeps begun so far: tells a newly started timer from one that was stopped but has not yet
    // seen its stop.
    [[nodiscard]] int sleepsBegun() const { return m_state->begun; }
    [[nodiscard]] UptimeClock clock() const;

private:
    struct State {
        std::atomic<double> now{1000};
        std::atomic<int> sleeping{0};
        std::atomic<int> begun{0};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A model that generates a script instead of computing: it runs on the real tokenizer and lets a
// test stop the worker inside a prefix step or before a token.
class ScriptedModel final : public LanguageModel {
public:
    explicit ScriptedModel(Tokenizer tokenizer) : m_tokenizer(std::move(tokenizer)) {}

    std::vector<TokenId> script;
    // Called on the worker inside each prefix step, and before each scripted token.
    std::function<void()> onPrefillStep;
    std::function<void()> onToken;

    mutable std::atomic<int> prefillSteps{0};
    // The length of every prompt fed to generation, and how much its caches held already.
    mutable std::vector<std::pair<std::size_t, std::int64_t>> generations;

    [[nodiscard]] const Tokenizer& tokenizer() const override { return m_tokenizer; }
    [[nodiscard]] ml::KVCaches makeCaches() const override;
    bool prefill(std::span<const std::int32_t> tokens, ml::KVCaches& caches,
                 const std::stop_token& stop) const override;
    [[nodiscard]] std::unique_ptr<TokenSource> generate(std::vector<std::int32_t> prompt, ml::KVCaches caches,
                                                        ml::GenerateParameters parameters,
                                                        ml::Sampler sampler) const override;

private:
    Tokenizer m_tokenizer;
};

}  // namespace quillora::test
