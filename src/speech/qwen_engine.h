#pragma once

#include "foundation/concurrency.h"
#include "foundation/uptime_clock.h"
#include "kit/dictation/language.h"
#include "kit/models/model_pins.h"
#include "kit/recognition/gpu_lease.h"
#include "kit/recognition/parts_request.h"
#include "kit/recognition/recognition.h"
#include "ml/audio_loading.h"
#include "speech/qwen_adapter.h"
#include "speech/qwen_decoding.h"
#include "speech/qwen_hearing.h"
#include "speech/speech_engine.h"
#include "speech/speech_error.h"
#include "speech/speech_model.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace quillora {

namespace EngineMemory {
inline constexpr std::size_t cacheLimit = 536'870'912;  // 512 MiB
// Caps the model code's buffer cache; done once at start-up, before any model loads.
void capCache();
// Hands the cached buffers back to the system.
void clearCache();
}  // namespace EngineMemory

// The actor that owns the process's one speech model: loads it under the GPU lease, reloads it on
// demand, unloads it when nobody needs it, patches in a language's adapter, and recognises files,
// live slices and long recordings in parts. A second job while one runs is refused with busy,
// never queued.
//
// The asynchronous operations are started and awaited on the main thread and run on the engine's
// own worker thread; the synchronous ones are safe from any thread. Update callbacks run on the
// main thread in order, all before the operation's result arrives; `onPart` is awaited there
// before the next part starts.
//
// Not yet an actor: its state is also touched off its executor, so two locks stay, always taken
// in this order, each released before the next lock up is waited on:
//   1. m_modelUse: held while the model computes, by a job on the executor or by a step of the
//      heard work on its own thread; a job waits on it (and then on the GPU lease) only with a
//      stop in hand, so that a stopped job never waits out a step.
//   2. m_mutex: the state below it, for the synchronous operations that callers on any thread
//      expect at once (a pin, an unload, a hearing fed from the capture thread), and which a job
//      of minutes on the executor must not queue behind.
//   3. The pins' own lock, taken inside m_mutex to drop an unpinned model.
// The heard work is stopped and destroyed outside m_mutex, since its step takes both locks.
class QwenEngine final : public SpeechEngine {
public:
    // Creates the model from a folder (blocking, on the engine's thread).
    using Loader = std::function<std::expected<std::shared_ptr<SpeechModel>, SpeechError>(const QString& folder)>;
    // Reads the weights ahead before the lease is asked for.
    using ReadAhead = std::function<ModelResult<void>(const QString& folder, std::stop_token stop)>;

    struct Options {
        // Qwen3-ASR from the folder when empty.
        Loader loader;
        // The audio import when empty.
        std::shared_ptr<ml::AudioFileReader> audioReader;
        // ModelWeights::readAhead when empty.
        ReadAhead readAhead;
        UptimeClock clock = UptimeClock();
        // For measurements: a draft given in advance to every transcription, in place of the
        // hearing's, as if drafted from the whole recording.
        std::function<std::vector<std::int64_t>()> draft;
    };

    explicit QwenEngine(GPULease& lease);
    QwenEngine(GPULease& lease, Options options);
    ~QwenEngine() override;
    QwenEngine(const QwenEngine&) = delete;
    QwenEngine& operator=(const QwenEngine&) = delete;

    [[nodiscard]] bool isLoaded() const override;
    // Loading, decoding, reloading or pinned.
    [[nodiscard]] bool inUse() const override;
    // Keeps the model loaded while held; never waits.
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override;

    // Records the folder and loads from it unless a model is loaded already (then 0 seconds).
    [[nodiscard]] QCoro::Task<std::expected<Loaded, SpeechError>> load(QString directory,
                                                                       std::stop_token stop = {}) override;
    // Patches the adapter in place of the attached one; at once when it is attached already.
    [[nodiscard]] QCoro::Task<std::expected<void, SpeechError>> attachAdapter(Language language, QString directory,
                                                                              std::stop_token stop = {}) override;
    void writeNumbersAsDigits(bool on) override;
    // Forgets the adapter; takes it out of the model unless a job runs.
    void removeAdapter() override;
    // Drops an idle, unpinned model; false when it kept it.
    bool unload() override;
    // Loads again from the recorded folder after `checking` passes. Callers arriving while a
    // reload runs share it and its outcome; their own check is not run.
    [[nodiscard]] QCoro::Task<std::expected<void, SpeechError>> ensureLoaded(Check checking,
                                                                             std::stop_token stop = {}) override;
    // The next load comes from `directory`; an idle, unpinned model is dropped now.
    void move(const QString& directory) override;
    // The attached adapter is this language's, read from this folder.
    [[nodiscard]] bool recognizes(const Language& language, const QString& directory) const override;

    [[nodiscard]] QCoro::Task<std::expected<Recognition, SpeechError>> transcribe(QString file, QString context,
                                                                                  QList<Language> languages,
                                                                                  std::stop_token stop = {}) override;
    // Partial text at most every 70 ms.
    [[nodiscard]] QCoro::Task<std::expected<Recognition, SpeechError>> transcribeWithUpdates(
        QString file, QString context, QList<Language> languages, OnUpdate onUpdate,
        std::stop_token stop = {}) override;
    // A long file part by part from `request.start`, each part reported as soon as it is done.
    [[nodiscard]] QCoro::Task<std::expected<void, SpeechError>> transcribeParts(QString file, PartsRequest request,
                                                                                OnPart onPart,
                                                                                std::stop_token stop = {}) override;
    // A live slice of at most 15 s at 16 kHz; busy when the GPU lease is taken. The final text
    // goes to `onUpdate` once more after the decode; no statistics.
    [[nodiscard]] QCoro::Task<std::expected<Recognition, SpeechError>> preview(std::vector<float> samples,
                                                                               QString context,
                                                                               QList<Language> languages,
                                                                               OnUpdate onUpdate,
                                                                               std::stop_token stop = {}) override;
    // One decode of a second of silence in English.
    [[nodiscard]] QCoro::Task<std::expected<void, SpeechError>> warmup(std::stop_token stop = {}) override;

    // The work runs on a thread of lower priority than the capture's and waits while a request
    // holds the model.
    void beginHearing(QList<Language> languages) override;
    void hear(std::span<const float> samples) override;
    void hint(QString context) override;
    void endHearing() override;
    // The heard work has caught up with the samples heard so far (for measurements).
    [[nodiscard]] bool hearingIdle() const;
    // The heard work's greedy transcript so far.
    [[nodiscard]] std::vector<std::int64_t> heardDraft() const;
    // Seconds of the recording heard so far that the heard work could have encoded and prefilled
    // but has not (for measurements).
    [[nodiscard]] double hearingLag() const;

    static constexpr std::size_t previewSamples = 240'000;
    static constexpr double adapterPartSeconds = 20;

private:
    struct Decode;
    struct Reload;
    using Audio = std::function<std::expected<std::vector<float>, SpeechError>()>;
    using Decoded = std::expected<QwenDecoding::Decoded, SpeechError>;
    using Interval = std::optional<UptimeClock::Duration>;

    // The work of the operations of the same names; coroutines only await them, since GCC 12
    // mishandles temporaries in coroutine bodies.
    QFuture<std::expected<Loaded, SpeechError>> loadJob(QString directory, std::stop_token stop);
    QFuture<std::expected<void, SpeechError>> attachAdapterJob(Language language, QString directory,
                                                               std::stop_token stop);
    QFuture<std::expected<Recognition, SpeechError>> transcribeWithUpdatesJob(QString file, QString context,
                                                                              QList<Language> languages,
                                                                              OnUpdate onUpdate, std::stop_token stop);
    QFuture<std::expected<void, SpeechError>> transcribePartsJob(QString file, PartsRequest request, OnPart onPart,
                                                                 std::stop_token stop);
    QFuture<std::expected<Recognition, SpeechError>> previewJob(std::vector<float> samples, QString context,
                                                                QList<Language> languages, OnUpdate onUpdate,
                                                                std::stop_token stop);
    QFuture<std::expected<void, SpeechError>> warmupJob(std::stop_token stop);

    // With m_mutex held: a job may start (not loading, attaching or decoding).
    [[nodiscard]] bool busy() const;
    // Busy or not loaded, else the model, with `generating` set.
    std::expected<std::shared_ptr<SpeechModel>, SpeechError> enter();
    // With m_mutex held: an adapter is attached and the list is exactly its language.
    [[nodiscard]] bool servedByAdapter(const QList<Language>& languages) const;
    [[nodiscard]] QwenDecoding request(SpeechModel& model, QList<Language> languages, QString context,
                                       std::int64_t maxTokens, bool numbersAsDigits) const;

    std::expected<Loaded, SpeechError> loadNow(const QString& directory, std::stop_token stop);
    std::expected<void, SpeechError> attachNow(std::shared_ptr<SpeechModel> model, const Language& language,
                                               const QString& directory, std::stop_token stop);
    std::expected<Recognition, SpeechError> recognizeNow(const Decode& options, QwenDecoding& request,
                                                         const Audio& audio, bool updating, const OnUpdate& onUpdate,
                                                         std::stop_token stop,
                                                         std::vector<std::int64_t>* tokens = nullptr);
    Decoded decode(const Decode& options, QwenDecoding& request, const Audio& audio, bool updating,
                   const OnUpdate& onUpdate, std::stop_token stop);
    Decoded decodeWhole(QwenDecoding& request, std::span<const float> audio, Interval updateEvery,
                        const OnUpdate& onUpdate, std::stop_token stop);
    Decoded decodeInParts(QwenDecoding& request, std::span<const float> audio, double maxSeconds, Interval updateEvery,
                          const OnUpdate& onUpdate, std::stop_token stop);
    // One run of the decoding loop, with the model's own failures reported.
    Decoded run(QwenDecoding& request, std::span<const float> audio, Interval updateEvery,
                const QwenDecoding::OnUpdate& onUpdate, std::stop_token stop);
    std::expected<void, SpeechError> partsNow(const QString& file, const PartsRequest& request, bool served,
                                              const OnPart& onPart, std::shared_ptr<SpeechModel> model,
                                              std::stop_token stop);
    std::expected<std::vector<float>, SpeechError> readAudio(const QString& file);
    // The heard work, stopped, when it was done for these samples, this model and the adapter
    // setting of these languages; the heard work is over either way.
    std::shared_ptr<ml::AsrStream> takeHearing(std::span<const float> samples,
                                               const std::shared_ptr<SpeechModel>& model,
                                               const QList<Language>& languages);
    // Asks the heard work to stop at once; its draft.
    QwenHearing::Draft haltHearing();
    // The draft for the final decode of `recording`: the newest preview's tokens when it decoded
    // the recording's start in the request's languages and context and covers more of it than the
    // hearing's draft, else the hearing's. The preview's is taken either way.
    std::vector<std::int64_t> draftFor(const QwenHearing::Draft& heard, std::span<const float> recording,
                                       const QwenDecoding& request, const std::shared_ptr<SpeechModel>& model);
    // Stops and drops the heard work (never with m_mutex held).
    void dropHearing();
    // With m_mutex held: drops the model under the pins' lock unless pinned.
    bool dropUnlessPinned();
    void leave();

    GPULease& m_lease;
    Options m_options;
    const std::shared_ptr<ModelPins> m_pins = ModelPins::create();

    mutable std::mutex m_mutex;
    std::shared_ptr<SpeechModel> m_model;
    bool m_loading = false;
    bool m_generating = false;
    // Patching an adapter in: the model is in use on the worker, so other jobs are refused.
    bool m_attaching = false;
    std::optional<QString> m_directory;
    std::shared_ptr<Reload> m_reloading;
    std::optional<QwenAdapter> m_adapter;
    struct AdapterSource {
        Language language;
        QString directory;
    };
    std::optional<AdapterSource> m_adapterSource;
    bool m_numbersAsDigits = false;
    // Held while the model runs for a request or for a step of the heard work; taken before m_mutex.
    std::mutex m_modelUse;
    std::unique_ptr<QwenHearing> m_hearing;
    // The newest finished preview of the recording being made, for the final decode's draft.
    struct PreviewDraft {
        std::weak_ptr<SpeechModel> model;  // never keeps an unloaded model in memory
        std::vector<float> samples;        // as the recording's file gives them back
        QList<Language> languages;
        QString context;
        bool served = false;
        std::vector<std::int64_t> tokens;
    };
    std::optional<PreviewDraft> m_previewDraft;

    // Last member: its thread finishes before the state above goes.
    SerialExecutor m_executor{"speech-engine"};
};

}  // namespace quillora
