#pragma once

#include "foundation/uptime_clock.h"
#include "kit/cleanup/cleanup_error.h"
#include "kit/cleanup/hint.h"
#include "kit/cleanup/transcript_cleaner.h"
#include "kit/cleanup/transcript_cleanup.h"
#include "kit/dictation/language.h"
#include "kit/history/cleanup_step.h"
#include "kit/history/transcript_segment.h"
#include "kit/models/model_error.h"
#include "kit/recognition/speech_transcribing.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

namespace quillora {

// What recognition gave, after vocabulary correction.
struct RecognizedSpeech {
    QString text;
    Language language;
    double languageCertainty = 1;
    // The recogniser's own duration.
    double seconds = 0;
    // Seconds spent waiting for the model to load before recognition started.
    double loadWait = 0;
};

// The steps after recognition; each is optional.
struct TranscriptCleanupPlan {
    std::shared_ptr<TranscriptCleaner> cleaner;
    std::optional<TextForm> form;
    std::shared_ptr<TranscriptCleaner> layout;
};

struct CleanedTranscript {
    QString text;
    std::vector<CleanupStep> steps;
    // Why the cleaner step kept its input.
    std::optional<CleanupError> failure;
    // Why the layout step kept its input.
    std::optional<CleanupError> layoutFailure;
    // The whole cleanup, first step to result.
    double seconds = 0;

    friend bool operator==(const CleanedTranscript&, const CleanedTranscript&) = default;
};

// A failure of the speech engine as the user reads it.
struct TranscriptionError {
    enum class Kind { notLoaded, notRecognized };

    Kind kind = Kind::notRecognized;
    QString reason;

    [[nodiscard]] QString errorDescription() const;
    // The reason as one sentence: trimmed, with a full stop added unless it ends in . ! or ?
    [[nodiscard]] static QString sentence(const QString& reason);

    friend bool operator==(const TranscriptionError&, const TranscriptionError&) = default;
};

// Cancellation of the calling task stays apart: it is no error to show.
using TranscriptionFailure = std::variant<TranscriptionError, Cancellation>;

// The recording lengths the recording callers use, in seconds.
namespace RecordingLimits {
inline constexpr double shortest = 0.25;
inline constexpr double dictation = 600;
inline constexpr double microphoneTest = 30;
[[nodiscard]] constexpr bool isTooShort(double seconds) { return seconds < shortest; }
}  // namespace RecordingLimits

// Puts recognition, vocabulary correction and the cleanup steps in order, each step within its
// deadline. Keeps nothing between calls. Main thread.
class TranscriptionPipeline {
public:
    using OnSegment = std::function<QCoro::Task<void>(TranscriptSegment)>;

    // The longest part of a long recording.
    static constexpr double partSeconds = 60.0;

    // `supportAddress` completes the sentences of model-file failures.
    explicit TranscriptionPipeline(std::shared_ptr<SpeechTranscribing> speech, QString supportAddress = {},
                                   UptimeClock clock = UptimeClock());

    QCoro::Task<std::expected<RecognizedSpeech, TranscriptionFailure>> recognize(QString file,
                                                                                 QList<Language> languages,
                                                                                 QList<Hint> hints,
                                                                                 SpeechTranscribing::OnUpdate onDraft,
                                                                                 std::stop_token stop = {}) const;

    // Never fails: a failing or late step keeps its input and says why. `onCleaning` is called once,
    // before the steps, when there is a cleaner and text to clean.
    QCoro::Task<CleanedTranscript> clean(QString text, Language language, TranscriptCleanupPlan plan,
                                         std::function<void()> onCleaning) const;

    // Recognises a long recording in parts from `resumingAfter` seconds on and hands each part,
    // cleaned by the plan's cleaner alone, to `onSegment` in order.
    QCoro::Task<std::expected<void, TranscriptionFailure>> transcribeLong(QString file, double resumingAfter,
                                                                          QList<Language> languages, QList<Hint> hints,
                                                                          TranscriptCleanupPlan plan,
                                                                          OnSegment onSegment,
                                                                          std::stop_token stop = {}) const;

    // The first sample of a resumed recording: `resumingAfter` at 16 kHz, halves away from zero;
    // 0 for a time that is negative or not finite.
    [[nodiscard]] static std::int64_t startSample(double resumingAfter);

    // The cleanup steps themselves, without `onCleaning`.
    static QCoro::Task<CleanedTranscript> cleaned(QString text, Language language, TranscriptCleanupPlan plan,
                                                  UptimeClock clock);

private:
    [[nodiscard]] TranscriptionFailure typed(const SpeechFailure& failure, bool loading) const;

    std::shared_ptr<SpeechTranscribing> m_speech;
    QString m_supportAddress;
    UptimeClock m_clock;
};

}  // namespace quillora
