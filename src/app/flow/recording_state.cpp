#include "app/flow/recording_state.h"

#include "kit/cleanup/layout_pass.h"
#include "kit/cleanup/text_completing.h"
#include "kit/cleanup/transcript_cleaner.h"

#include <cmath>

namespace quillora {

CleanupKey CleanupKey::of(const DictationSettings& settings) {
    return {settings.cleanup, settings.instructions, settings.sections, settings.layout};
}

namespace {

QCoro::Task<void> warmUp(std::shared_ptr<TranscriptCleaner> cleaner, std::shared_ptr<TranscriptCleaner> layout,
                         std::stop_token stop) {
    if (cleaner && !stop.stop_requested()) co_await cleaner->prepare();
    if (layout && !stop.stop_requested()) co_await layout->prepare();
}

QCoro::Task<void> runDrafts(std::shared_ptr<TranscriptCleaner> cleaner,
                            std::shared_ptr<DictationCleanup::RunAhead> ahead) {
    while (!ahead->stop.stop_requested() && ahead->latest != ahead->handed) {
        ahead->handed = ahead->latest;
        QString draft = ahead->handed;
        const std::stop_token stop = ahead->stop.get_token();
        // A failed run-ahead costs the release nothing: the cleaning runs the prompt it lacks.
        co_await cleaner->prepareDraft(std::move(draft), stop);
    }
    ahead->running = false;
}

}  // namespace

void DictationCleanup::runAhead(const QString& draft) {
    if (!cleaner || cleaner->step() != CleanupStep::localModel) return;
    if (!runningAhead) runningAhead = std::make_shared<RunAhead>();
    const auto ahead = runningAhead;
    if (ahead->stop.stop_requested()) return;
    ahead->latest = draft;
    if (ahead->running || ahead->latest == ahead->handed) return;
    ahead->running = true;
    runDrafts(cleaner, ahead);
}

void DictationCleanup::stopRunningAhead() {
    if (runningAhead) runningAhead->stop.request_stop();
}

void DictationCleanup::prepare(const DictationSettings& settings, const std::shared_ptr<TextCompleting>& model) {
    const auto next = CleanupKey::of(settings);
    if (key && *key == next) return;
    key = next;
    cleaner = quillora::cleaner(settings.cleanup, model, settings.instructions, settings.sections);
    layout = settings.layout ? std::make_shared<LayoutPass>(model, *settings.layout, ModelCleaner::testedLanguages())
                             : nullptr;
    const bool needsModel = (cleaner && cleaner->step() == CleanupStep::localModel) || layout;
    if (needsModel) {
        if (!pin && model) pin = model->pin();
    } else if (pin) {
        pin->release();
        pin.reset();
    }
    cancelPreparing();
    runningAhead.reset();
    preparing.emplace();
    warmUp(cleaner, layout, preparing->get_token());
}

void DictationCleanup::cancelPreparing() {
    if (preparing) preparing->request_stop();
    stopRunningAhead();
}

RecordingState::RecordingState(DictationEnvironment environment, HistoryEntryPtr entry,
                               std::optional<Resolved> resolved, double now)
    : environment(std::move(environment)),
      entry(std::move(entry)),
      resolved(std::move(resolved)),
      pressed(now),
      isRetry(this->entry != nullptr) {}

void RecordingState::setTiming(const QString& key, JsonValue value) {
    for (auto& [name, stored] : timings) {
        if (name == key) {
            stored = std::move(value);
            return;
        }
    }
    timings.emplace_back(key, std::move(value));
}

bool RecordingState::hasTiming(const QString& key) const {
    for (const auto& field : timings)
        if (field.first == key) return true;
    return false;
}

QList<Language> RecordingState::languages() const {
    return resolved ? resolved->settings.languages : QList<Language>();
}

void RecordingState::cancelWork() {
    ended = true;
    if (context) context->cancel();
    cleanup.cancelPreparing();
    auto actions = std::move(work);
    work.clear();
    for (auto& action : actions) action();
}

void RecordingState::close() {
    cancelWork();
    if (pin) pin->release();
    pin.reset();
    if (cleanup.pin) cleanup.pin->release();
    cleanup.pin.reset();
    entry.reset();
}

void RecordingState::track(std::function<void()> cancel) {
    if (ended) {
        cancel();
        return;
    }
    work.push_back(std::move(cancel));
}

std::stop_token RecordingState::track(std::stop_source& source) {
    track([source]() mutable { source.request_stop(); });
    return source.get_token();
}

double roundedCents(double value) { return std::round(value * 100.0) / 100.0; }

}  // namespace quillora
