#pragma once

#include "context/contexts/context_gathering.h"
#include "context/contexts/selection.h"
#include "desktop/insertion/text_inserting.h"
#include "foundation/event_log.h"
#include "kit/cleanup/cleanup_strategy.h"
#include "kit/cleanup/composer.h"
#include "kit/cleanup/layout_kind.h"
#include "kit/dictation/capabilities.h"
#include "kit/dictation/dictation_trigger.h"
#include "kit/dictation/found_language.h"
#include "kit/history/history_entry.h"
#include "kit/models/model_pins.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

namespace quillora {

class TextCompleting;
class TranscriptCleaner;

// The application's state at a press or a retry request.
struct DictationEnvironment {
    Capabilities capabilities;
    DictationTriggerMode mode = DictationTriggerMode::hold;
    bool setupVisible = false;
    bool setupInFront = false;
    // The microphone check, a speech-model setup step or a shortcut change is under way.
    bool busy = false;
};

// The settings a prepared cleanup was built from.
struct CleanupKey {
    CleanupStrategy cleanup = CleanupStrategy::simple;
    QString instructions;
    QList<CleanupSection> sections;
    std::optional<LayoutKind> layout;

    [[nodiscard]] static CleanupKey of(const DictationSettings& settings);
    friend bool operator==(const CleanupKey&, const CleanupKey&) = default;
};

// The cleanup steps of a dictation's settings, rebuilt only when their key changes, with the
// language-model pin they need and their warm-up.
struct DictationCleanup {
    std::shared_ptr<TranscriptCleaner> cleaner;
    std::shared_ptr<TranscriptCleaner> layout;
    std::optional<CleanupKey> key;
    // The running warm-up; stopping it skips what it has not started yet.
    std::optional<std::stop_source> preparing;
    std::shared_ptr<ModelPin> pin;

    // The cleaner's run-ahead with the transcript so far: one at a time, each with the newest draft
    // handed over while the one before ran.
    struct RunAhead {
        QString latest;
        QString handed;
        bool running = false;
        std::stop_source stop;
    };
    std::shared_ptr<RunAhead> runningAhead;

    void prepare(const DictationSettings& settings, const std::shared_ptr<TextCompleting>& model);
    // Hands the local model's cleanup a newer draft of the transcript; other steps need none.
    void runAhead(const QString& draft);
    // Stops the run-ahead at its next step; what it ran stays with the model.
    void stopRunningAhead();
    // Stops the warm-up and the run-ahead.
    void cancelPreparing();
};

// Where the text goes: the field captured when recording started, or why there is none.
using PasteDestination = std::variant<InsertionTarget, PasteUnavailable>;

// The working state of one dictation, practice run or retry, shared by every step and task of it.
// Main thread only.
class RecordingState {
public:
    using Timings = EventLog::Fields;

    // `now` stamps the press; the press overwrites it with the shortcut event's instant.
    RecordingState(DictationEnvironment environment, HistoryEntryPtr entry, std::optional<Resolved> resolved,
                   double now);
    RecordingState(const RecordingState&) = delete;
    RecordingState& operator=(const RecordingState&) = delete;

    const DictationEnvironment environment;
    HistoryEntryPtr entry;
    std::optional<QUuid> practiceID;
    PasteDestination destination = PasteUnavailable::unasked();
    std::optional<QString> captureFailure;
    int gaps = 0;
    std::shared_ptr<ContextGathering> context;
    bool insertionAllowed = true;
    std::optional<Resolved> resolved;
    std::optional<Selection> selection;
    DictationCleanup cleanup;
    std::optional<FoundLanguage> found;
    bool findsLanguage = false;
    std::optional<QUuid> chatID;
    std::optional<Language> previewLanguage;
    // Speech recognition hears the recording as it is made; the samples handed to it so far.
    bool hearing = false;
    std::uint64_t heardSamples = 0;
    double pressed = 0;
    std::optional<double> released;
    Timings timings;
    bool logged = false;
    const bool isRetry;
    std::shared_ptr<ModelPin> pin;
    std::vector<std::function<void()>> work;
    bool ended = false;

    // Sets a timing, replacing an earlier value of the key.
    void setTiming(const QString& key, JsonValue value);
    [[nodiscard]] bool hasTiming(const QString& key) const;
    // The resolved speech languages; none when nothing is resolved.
    [[nodiscard]] QList<Language> languages() const;

    // Stops everything started for the dictation: marks it ended, cancels the hint gathering, the
    // cleanup warm-up and every tracked task, in that order.
    void cancelWork();
    // Cancels the work, lets go of both pins and the entry.
    void close();
    // Registers a task's cancel action; after `cancelWork` it runs at once.
    void track(std::function<void()> cancel);
    // Tracks a stop source.
    std::stop_token track(std::stop_source& source);
};

// Rounds half away from zero to two decimals.
[[nodiscard]] double roundedCents(double value);

}  // namespace quillora
