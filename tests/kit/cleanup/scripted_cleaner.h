#pragma once

#include "foundation/uptime_clock.h"
#include "kit/cleanup/transcript_cleaner.h"

#include <chrono>

namespace quillora::test {

// A cleaner that answers from a script, after a delay when asked, and notes whether it was told
// to stop.
class ScriptedCleaner : public TranscriptCleaner {
public:
    explicit ScriptedCleaner(Completion<QString> answer, CleanupStep step = CleanupStep::simple,
                             std::chrono::milliseconds delay = {})
        : answer(std::move(answer)), m_step(step), delay(delay) {}

    using TranscriptCleaner::clean;
    [[nodiscard]] CleanupStep step() const override { return m_step; }
    QCoro::Task<Completion<QString>> clean(QString text, Language language, std::stop_token stop) override {
        ++calls;
        given = text;
        givenLanguage = language;
        if (delay.count() > 0) {
            const bool slept = co_await UptimeClock::continuousSleepAsync(delay, stop);
            sawStop = !slept;
            if (!slept) co_return std::unexpected(CompletionFailure(Cancellation{}));
        }
        Completion<QString> answered = answer;
        co_return answered;
    }

    Completion<QString> answer;
    int calls = 0;
    QString given;
    Language givenLanguage;
    bool sawStop = false;

private:
    CleanupStep m_step;
    std::chrono::milliseconds delay;
};

}  // namespace quillora::test
