#pragma once

#include "kit/dictation/language.h"
#include "speech/speech_model.h"

#include <QList>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

namespace quillora::ml {
class ThreadPool;
}

namespace quillora {

// The recognition work on one recording while it is made, on a thread of its own at a lower
// priority than the capture, with at most two cores. The prompt's start runs with the context
// hinted so far, and again when another is hinted before the first attention window's audio
// follows it.
class QwenHearing {
public:
    // Runs one step of work with the model held for it (the engine's lock, the adapter set for this
    // recording's languages), or skips it when `stop` is requested first.
    using Step = std::function<void(const std::stop_token& stop, const std::function<void()>& work)>;

    // Half the cores, at least two: a long recording's windows (each about 350 GFLOP of encoder
    // and prefill for 8 s of audio at full size) keep up with the speech only with more than two.
    [[nodiscard]] static std::size_t cores();
    static constexpr int niceness = 10;
    // Speech runs at three to four tokens a second; a draft past five a second is a runaway.
    static constexpr double draftTokensPerSecond = 5;
    // Tokens at a draft's end drafted again with the next window's audio.
    static constexpr std::ptrdiff_t redrafted = 4;

    QwenHearing(std::shared_ptr<SpeechModel> model, std::shared_ptr<ml::AsrStream> stream, QList<Language> languages,
                bool served, Step step);
    ~QwenHearing();
    QwenHearing(const QwenHearing&) = delete;
    QwenHearing& operator=(const QwenHearing&) = delete;

    void hear(std::span<const float> samples);
    void hint(const QString& context);

    // Stops the work after the step under way and gives the stream, for one transcribe; none once
    // cancelled or failed.
    [[nodiscard]] std::shared_ptr<ml::AsrStream> stop();
    // Asks the work to stop without waiting; the stream is then never given.
    void cancel();
    // Asks the work to stop without waiting, for a transcribe about to take the stream.
    void halt();
    struct Draft {
        std::vector<std::int64_t> tokens;
        // The audio it was drafted from, counted from the recording's start.
        double seconds = 0;
    };
    // The greedy transcript of the finished windows, brought up to date after each one while the
    // work has nothing else to do.
    [[nodiscard]] Draft draft() const;

    [[nodiscard]] const std::shared_ptr<SpeechModel>& model() const { return m_model; }
    [[nodiscard]] const QList<Language>& languages() const { return m_languages; }
    [[nodiscard]] bool served() const { return m_served; }
    // The work found nothing left to do for the samples heard so far.
    [[nodiscard]] bool idle() const;
    // Seconds of the samples heard so far whose encoding and prefill could be done and are not.
    [[nodiscard]] double lag() const;

private:
    void run(std::stop_token stop);
    [[nodiscard]] std::vector<std::int32_t> prefix(const QString& context) const;
    [[nodiscard]] std::vector<std::int32_t> tail() const;
    // Drafts again once a window has been added since the last draft.
    void redraft(const std::stop_token& stop);

    std::shared_ptr<SpeechModel> m_model;
    std::shared_ptr<ml::AsrStream> m_stream;
    const QList<Language> m_languages;
    const bool m_served;
    Step m_step;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    QString m_context;
    std::uint64_t m_heard = 0;  // changes with every hear and hint
    bool m_idle = true;
    bool m_failed = false;
    bool m_cancelled = false;
    std::vector<std::int32_t> m_draft;
    std::int64_t m_draftWindows = 0;
    std::int64_t m_doneFrames = 0;  // the stream's, after the latest step
    // The draft under way, stopped once the next window's samples are in.
    std::stop_source* m_draftStop = nullptr;
    std::int64_t m_draftUntil = 0;  // frames
    // The work's threads, once started: at a halt they are given their priority back, so a request
    // waiting for the step under way is not held up by other programs.
    int m_tid = 0;
    ml::ThreadPool* m_pool = nullptr;
    bool m_lowered = false;
    std::jthread m_thread;
};

}  // namespace quillora
