#include "speech/qwen_engine.h"

#include "audio/imported_audio_reader.h"
#include "audio/recording_format.h"
#include "foundation/diagnostics.h"
#include "kit/models/model_weights.h"
#include "kit/recognition/sparse_transcript.h"
#include "kit/recognition/speech_artifacts.h"
#include "kit/recognition/speech_presence.h"
#include "ml/buffer_pool.h"
#include "ml/qwen3_asr/asr_stream.h"
#include "speech/qwen_speech_model.h"

#include <QCoroFuture>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace quillora {
namespace {

constexpr int sampleRate = 16000;
constexpr std::int64_t finalTokens = 8192;
constexpr std::int64_t previewTokens = 512;
constexpr std::int64_t warmupTokens = 64;

SpeechError fromDecoding(const QwenDecoding::Error& error) {
    if (const auto* engine = std::get_if<EngineError>(&error)) return *engine;
    return cancellation();
}

// Partial text reaches the main thread in order, before the result that follows it.
QwenDecoding::OnUpdate toMainThread(const QwenEngine::OnUpdate& onUpdate) {
    if (!onUpdate) return {};
    return [onUpdate](const QString& text) { runOnMainThread([onUpdate, text] { onUpdate(text); }); };
}

// Runs the caller's part callback on the main thread and waits until its task is done.
void awaitOnMainThread(const QwenEngine::OnPart& onPart, SpeechPart part) {
    if (!onPart) return;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    runOnMainThread([onPart, part = std::move(part), done]() mutable {
        [](QwenEngine::OnPart callback, SpeechPart value,
           std::shared_ptr<std::promise<void>> promise) -> QCoro::Task<void> {
            co_await callback(std::move(value));
            promise->set_value();
        }(onPart, std::move(part), done);
    });
    finished.wait();
}

// An answer given without going to the engine's thread.
template <typename T>
QFuture<std::expected<T, SpeechError>> ready(std::type_identity_t<std::expected<T, SpeechError>> value) {
    return QtFuture::makeReadyFuture(std::move(value));
}

// Takes the lock's mutex unless a stop comes first, looking again every `pause`.
bool lockUnlessStopped(std::unique_lock<std::mutex>& lock, const std::stop_token& stop,
                       std::chrono::milliseconds pause) {
    while (!lock.try_lock()) {
        if (stop.stop_requested()) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace

void EngineMemory::capCache() { ml::BufferPool::shared().setCacheLimit(cacheLimit); }
void EngineMemory::clearCache() { ml::BufferPool::shared().clearCache(); }

struct QwenEngine::Decode {
    UptimeClock::Duration updateEvery;
    bool waitsForLease = true;
    bool checksSpeech = true;

    static Decode final() { return {std::chrono::milliseconds(70), true, true}; }
    static Decode warmup() { return {std::chrono::milliseconds(70), true, false}; }
    static Decode preview() { return {std::chrono::milliseconds(100), false, false}; }
};

struct QwenEngine::Reload {
    QPromise<std::expected<void, SpeechError>> promise;
    QFuture<std::expected<void, SpeechError>> done;
};

QwenEngine::QwenEngine(GPULease& lease) : QwenEngine(lease, Options()) {}

QwenEngine::QwenEngine(GPULease& lease, Options options) : m_lease(lease), m_options(std::move(options)) {
    if (!m_options.loader) m_options.loader = &QwenSpeechModel::load;
    if (!m_options.audioReader) m_options.audioReader = std::make_shared<ImportedAudioReader>();
    if (!m_options.readAhead)
        m_options.readAhead = [](const QString& folder, std::stop_token stop) {
            return ModelWeights::readAhead(folder, std::move(stop));
        };
}

QwenEngine::~QwenEngine() = default;

bool QwenEngine::busy() const { return m_loading || m_generating || m_attaching; }

bool QwenEngine::isLoaded() const {
    std::lock_guard lock(m_mutex);
    return m_model != nullptr;
}

bool QwenEngine::inUse() const {
    std::lock_guard lock(m_mutex);
    return busy() || m_reloading || m_pins->pinned();
}

std::shared_ptr<ModelPin> QwenEngine::pin() { return m_pins->pin(); }

void QwenEngine::writeNumbersAsDigits(bool on) {
    std::lock_guard lock(m_mutex);
    m_numbersAsDigits = on;
}

bool QwenEngine::recognizes(const Language& language, const QString& directory) const {
    std::lock_guard lock(m_mutex);
    return m_adapter && m_adapter->language == language && m_adapter->directory == directory;
}

// ---- lifecycle

QCoro::Task<std::expected<QwenEngine::Loaded, SpeechError>> QwenEngine::load(QString directory, std::stop_token stop) {
    co_return co_await loadJob(std::move(directory), std::move(stop));
}

QFuture<std::expected<QwenEngine::Loaded, SpeechError>> QwenEngine::loadJob(QString directory, std::stop_token stop) {
    {
        std::lock_guard lock(m_mutex);
        if (busy()) return ready<Loaded>(std::unexpected(EngineError::busy));
        m_directory = directory;
        if (m_model) return ready<Loaded>(Loaded{});
        m_loading = true;
    }
    return m_executor.submit([this, directory, stop] { return loadNow(directory, stop); });
}

std::expected<QwenEngine::Loaded, SpeechError> QwenEngine::loadNow(const QString& directory, std::stop_token stop) {
    const auto finish = [this](auto result) {
        std::lock_guard lock(m_mutex);
        m_loading = false;
        return result;
    };
    using Result = std::expected<Loaded, SpeechError>;
    const double start = m_options.clock.now();

    // The disk is read before the lease is asked for, so reading never holds the cores.
    if (auto read = m_options.readAhead(directory, stop); !read) return finish(Result(std::unexpected(read.error())));
    if (!m_lease.acquire(GPULease::Priority::preparing, stop)) return finish(Result(std::unexpected(cancellation())));
    auto model = m_options.loader(directory);
    if (!model) {
        m_lease.release();
        qCCritical(Diagnostics::models(), "Speech model load failed: %s",
                   qUtf8Printable(errorDescription(model.error())));
        return finish(Result(std::unexpected(model.error())));
    }
    (*model)->modules().evalParameters();

    std::optional<AdapterSource> source;
    {
        std::lock_guard lock(m_mutex);
        source = m_adapterSource;
    }
    Loaded loaded;
    std::optional<QwenAdapter> adapter;
    if (source) {
        auto attached = QwenAdapter::attach(source->language, source->directory, (*model)->modules());
        if (attached) {
            adapter = std::move(*attached);
        } else {
            // The main model serves every other language; the adapter's failure is reported, not fatal.
            loaded.adapterError = attached.error();
            qCCritical(Diagnostics::models(), "Speech adapter attach failed during load: %s",
                       qUtf8Printable(errorDescription(attached.error())));
        }
    }
    loaded.seconds = m_options.clock.now() - start;
    {
        std::lock_guard lock(m_mutex);
        const bool stillWanted = m_adapterSource && source && m_adapterSource->language == source->language &&
                                 m_adapterSource->directory == source->directory;
        if (adapter && !stillWanted) {
            adapter->restore((*model)->modules());
            adapter.reset();
        }
        if (loaded.adapterError) m_adapterSource.reset();
        m_adapter = std::move(adapter);
        m_model = std::move(*model);
        m_loading = false;
    }
    m_lease.release();
    return loaded;
}

QCoro::Task<std::expected<void, SpeechError>> QwenEngine::attachAdapter(Language language, QString directory,
                                                                        std::stop_token stop) {
    co_return co_await attachAdapterJob(std::move(language), std::move(directory), std::move(stop));
}

QFuture<std::expected<void, SpeechError>> QwenEngine::attachAdapterJob(Language language, QString directory,
                                                                       std::stop_token stop) {
    std::shared_ptr<SpeechModel> model;
    {
        std::lock_guard lock(m_mutex);
        if (busy()) return ready<void>(std::unexpected(EngineError::busy));
        if (m_adapter && m_adapter->language == language && m_adapter->directory == directory) return ready<void>({});
        if (!m_model) return ready<void>(std::unexpected(EngineError::notLoaded));
        model = m_model;
        m_attaching = true;
    }
    return m_executor.submit(
        [this, model, language, directory, stop] { return attachNow(model, language, directory, stop); });
}

std::expected<void, SpeechError> QwenEngine::attachNow(std::shared_ptr<SpeechModel> model, const Language& language,
                                                       const QString& directory, std::stop_token stop) {
    if (!m_lease.acquire(GPULease::Priority::preparing, stop)) {
        std::lock_guard lock(m_mutex);
        m_attaching = false;
        return std::unexpected(cancellation());
    }
    dropHearing();
    const std::lock_guard use(m_modelUse);
    {
        std::lock_guard lock(m_mutex);
        if (m_adapter) m_adapter->restore(model->modules());
        m_adapter.reset();
        m_adapterSource.reset();
    }
    auto attached = QwenAdapter::attach(language, directory, model->modules());
    std::lock_guard lock(m_mutex);
    m_attaching = false;
    m_lease.release();
    if (!attached) {
        qCCritical(Diagnostics::models(), "Speech adapter attach failed: %s",
                   qUtf8Printable(errorDescription(attached.error())));
        return std::unexpected(attached.error());
    }
    m_adapter = std::move(*attached);
    m_adapterSource = AdapterSource{language, directory};
    return {};
}

void QwenEngine::removeAdapter() {
    dropHearing();
    std::lock_guard lock(m_mutex);
    m_adapterSource.reset();
    if (!m_adapter || busy()) return;
    if (m_model) m_adapter->restore(m_model->modules());
    m_adapter.reset();
    EngineMemory::clearCache();
}

bool QwenEngine::dropUnlessPinned() {
    const bool dropped = m_pins->unlessPinned([this] { m_model.reset(); });
    if (dropped) EngineMemory::clearCache();
    return dropped;
}

bool QwenEngine::unload() {
    std::lock_guard lock(m_mutex);
    if (!m_model || busy() || m_reloading) return false;
    return dropUnlessPinned();
}

void QwenEngine::move(const QString& directory) {
    std::lock_guard lock(m_mutex);
    if (!m_directory || *m_directory == directory) return;
    m_directory = directory;
    if (m_model && !busy() && !m_reloading) (void)dropUnlessPinned();
}

QCoro::Task<std::expected<void, SpeechError>> QwenEngine::ensureLoaded(Check checking, std::stop_token stop) {
    std::shared_ptr<Reload> running;
    std::shared_ptr<Reload> reload;
    QString directory;
    {
        std::lock_guard lock(m_mutex);
        if (m_model) co_return {};
        running = m_reloading;
        if (!running) {
            if (!m_directory) co_return std::unexpected(EngineError::notLoaded);
            directory = *m_directory;
            reload = std::make_shared<Reload>();
            reload->done = reload->promise.future();
            reload->promise.start();
            m_reloading = reload;
        }
    }
    if (running) co_return co_await running->done;

    std::expected<void, SpeechError> outcome;
    if (checking) outcome = co_await checking();
    if (outcome) {
        auto loaded = co_await load(directory, stop);
        if (!loaded) outcome = std::unexpected(loaded.error());
    }
    {
        std::lock_guard lock(m_mutex);
        m_reloading.reset();
    }
    reload->promise.addResult(outcome);
    reload->promise.finish();
    co_return outcome;
}

// ---- recognition

std::expected<std::shared_ptr<SpeechModel>, SpeechError> QwenEngine::enter() {
    if (busy()) return std::unexpected(EngineError::busy);
    if (!m_model) return std::unexpected(EngineError::notLoaded);
    m_generating = true;
    return m_model;
}

void QwenEngine::leave() {
    std::lock_guard lock(m_mutex);
    m_generating = false;
}

bool QwenEngine::servedByAdapter(const QList<Language>& languages) const {
    return m_adapter && languages == QList<Language>{m_adapter->language};
}

QwenDecoding QwenEngine::request(SpeechModel& model, QList<Language> languages, QString context, std::int64_t maxTokens,
                                 bool numbersAsDigits) const {
    return QwenDecoding{model, std::move(languages), std::move(context), maxTokens, numbersAsDigits, m_options.clock};
}

std::expected<std::vector<float>, SpeechError> QwenEngine::readAudio(const QString& file) {
    auto samples = m_options.audioReader->read(file.toStdString(), sampleRate);
    if (!samples) return std::unexpected(SpeechFileError{QString::fromStdString(samples.error())});
    return std::move(*samples);
}

QCoro::Task<std::expected<Recognition, SpeechError>> QwenEngine::transcribe(QString file, QString context,
                                                                            QList<Language> languages,
                                                                            std::stop_token stop) {
    co_return co_await transcribeWithUpdates(std::move(file), std::move(context), std::move(languages), {},
                                             std::move(stop));
}

QCoro::Task<std::expected<Recognition, SpeechError>> QwenEngine::transcribeWithUpdates(QString file, QString context,
                                                                                       QList<Language> languages,
                                                                                       OnUpdate onUpdate,
                                                                                       std::stop_token stop) {
    const bool updating = bool(onUpdate);
    auto result = co_await transcribeWithUpdatesJob(std::move(file), std::move(context), std::move(languages),
                                                    std::move(onUpdate), std::move(stop));
    // A decode done before it was awaited returns at once: its last partial text comes first.
    if (updating) co_await afterQueuedCalls();
    co_return result;
}

QFuture<std::expected<Recognition, SpeechError>> QwenEngine::transcribeWithUpdatesJob(QString file, QString context,
                                                                                      QList<Language> languages,
                                                                                      OnUpdate onUpdate,
                                                                                      std::stop_token stop) {
    std::shared_ptr<SpeechModel> model;
    std::optional<QwenDecoding> decoding;
    {
        std::lock_guard lock(m_mutex);
        auto entered = enter();
        if (!entered) return ready<Recognition>(std::unexpected(entered.error()));
        model = *entered;
        if (servedByAdapter(languages)) context.clear();
        decoding.emplace(request(*model, languages, context, finalTokens, m_numbersAsDigits));
    }
    const bool updating = bool(onUpdate);
    return m_executor.submit([this, decoding = *decoding, file, updating, onUpdate, stop, model]() {
        const QList<Language> languages = decoding.languages;
        const Audio audio = [this, &file, &model, &languages]() -> std::expected<std::vector<float>, SpeechError> {
            auto samples = readAudio(file);
            if (samples && samples->empty()) return std::unexpected(EngineError::emptyAudio);
            // The recording heard while it was made leaves only its tail to do.
            if (samples) model->offer(takeHearing(*samples, model, languages));
            return samples;
        };
        // The heard work stops within a layer, so the decode below does not wait for it. What the
        // hearing or the newest preview decoded is checked as a draft; a wrong one costs little
        // and changes nothing.
        QwenDecoding drafted = decoding;
        const QwenHearing::Draft heard = haltHearing();
        const Audio drafting = [&]() -> std::expected<std::vector<float>, SpeechError> {
            auto samples = audio();
            if (samples) drafted.draftTokens = draftFor(heard, *samples, drafted, model);
            return samples;
        };
        auto result = recognizeNow(Decode::final(), drafted, drafting, updating, onUpdate, stop);
        model->offer(nullptr);
        leave();
        return result;
    });
}

QCoro::Task<std::expected<Recognition, SpeechError>> QwenEngine::preview(std::vector<float> samples, QString context,
                                                                         QList<Language> languages, OnUpdate onUpdate,
                                                                         std::stop_token stop) {
    const bool updating = bool(onUpdate);
    auto result = co_await previewJob(std::move(samples), std::move(context), std::move(languages), std::move(onUpdate),
                                      std::move(stop));
    if (updating) co_await afterQueuedCalls();
    co_return result;
}

QFuture<std::expected<Recognition, SpeechError>> QwenEngine::previewJob(std::vector<float> samples, QString context,
                                                                        QList<Language> languages, OnUpdate onUpdate,
                                                                        std::stop_token stop) {
    std::shared_ptr<SpeechModel> model;
    std::optional<QwenDecoding> decoding;
    {
        std::lock_guard lock(m_mutex);
        if (busy()) return ready<Recognition>(std::unexpected(EngineError::busy));
        if (!m_model) return ready<Recognition>(std::unexpected(EngineError::notLoaded));
        if (samples.empty() || samples.size() > previewSamples)
            return ready<Recognition>(std::unexpected(EngineError::emptyAudio));
        model = *enter();
        if (servedByAdapter(languages)) context.clear();
        decoding.emplace(request(*model, languages, context, previewTokens, m_numbersAsDigits));
    }
    return m_executor.submit([this, decoding = *decoding, samples = std::move(samples), onUpdate, stop, model]() {
        const Audio audio = [&samples]() -> std::expected<std::vector<float>, SpeechError> { return samples; };
        QwenDecoding previewing = decoding;
        std::vector<std::int64_t> tokens;
        auto result = recognizeNow(Decode::preview(), previewing, audio, true, onUpdate, stop, &tokens);
        if (result) {
            // Its tokens may draft the final decode of the same recording.
            PreviewDraft draft{model,
                               RecordingFormat::stored(samples),
                               decoding.languages,
                               decoding.context,
                               false,
                               std::move(tokens)};
            std::lock_guard lock(m_mutex);
            draft.served = servedByAdapter(decoding.languages);
            m_previewDraft = std::move(draft);
        }
        leave();
        if (result) {
            if (onUpdate) toMainThread(onUpdate)(result->text);
            result->stats.reset();
        }
        return result;
    });
}

QCoro::Task<std::expected<void, SpeechError>> QwenEngine::warmup(std::stop_token stop) {
    co_return co_await warmupJob(std::move(stop));
}

QFuture<std::expected<void, SpeechError>> QwenEngine::warmupJob(std::stop_token stop) {
    std::shared_ptr<SpeechModel> model;
    std::optional<QwenDecoding> decoding;
    {
        std::lock_guard lock(m_mutex);
        auto entered = enter();
        if (!entered) return ready<void>(std::unexpected(entered.error()));
        model = *entered;
        decoding.emplace(request(*model, {Language::english}, {}, warmupTokens, false));
    }
    return m_executor.submit([this, decoding = *decoding, stop, model]() mutable {
        const Audio audio = []() -> std::expected<std::vector<float>, SpeechError> {
            return std::vector<float>(sampleRate, 0.0f);
        };
        auto result = decode(Decode::warmup(), decoding, audio, false, {}, stop);
        leave();
        return result ? std::expected<void, SpeechError>() : std::unexpected(result.error());
    });
}

std::expected<Recognition, SpeechError> QwenEngine::recognizeNow(const Decode& options, QwenDecoding& request,
                                                                 const Audio& audio, bool updating,
                                                                 const OnUpdate& onUpdate, std::stop_token stop,
                                                                 std::vector<std::int64_t>* tokens) {
    const double start = m_options.clock.now();
    auto decoded = decode(options, request, audio, updating, onUpdate, std::move(stop));
    if (!decoded) return std::unexpected(decoded.error());
    if (tokens) *tokens = std::move(decoded->tokens);
    return Recognition{decoded->text, m_options.clock.now() - start, decoded->language, decoded->certainty,
                       std::move(decoded->stats)};
}

QwenEngine::Decoded QwenEngine::decode(const Decode& options, QwenDecoding& request, const Audio& audio, bool updating,
                                       const OnUpdate& onUpdate, std::stop_token stop) {
    // A step of the heard work may hold the model; a stop ends the wait, so that a preview stopped
    // by the release gives way at once instead of after that step.
    std::unique_lock use(m_modelUse, std::defer_lock);
    if (!lockUnlessStopped(use, stop, std::chrono::milliseconds(1))) return std::unexpected(cancellation());
    bool served = false;
    {
        std::lock_guard lock(m_mutex);
        served = servedByAdapter(request.languages);
        if (m_adapter) m_adapter->switchOn(served);
    }
    if (options.waitsForLease) {
        if (!m_lease.acquire(GPULease::Priority::finishing, stop)) return std::unexpected(cancellation());
    } else if (!m_lease.tryAcquire()) {
        return std::unexpected(EngineError::busy);
    }
    const auto released = [this](Decoded result) {
        m_lease.release();
        return result;
    };

    auto samples = audio();
    if (!samples) return released(std::unexpected(samples.error()));
    if (options.checksSpeech && SpeechPresence::isAbsent(*samples, sampleRate)) {
        if (request.languages.isEmpty()) return released(std::unexpected(EngineError::noLanguage));
        return released(QwenDecoding::Decoded{{}, request.languages.first(), 1, {}});
    }
    const Interval interval = updating ? Interval(options.updateEvery) : std::nullopt;
    if (served) return released(decodeInParts(request, *samples, adapterPartSeconds, interval, onUpdate, stop));
    return released(decodeWhole(request, *samples, interval, onUpdate, stop));
}

QwenEngine::Decoded QwenEngine::run(QwenDecoding& request, std::span<const float> audio, Interval updateEvery,
                                    const QwenDecoding::OnUpdate& onUpdate, std::stop_token stop) {
    auto result = request.run(audio, updateEvery, onUpdate, std::move(stop));
    auto& model = static_cast<SpeechModel&>(request.model);
    if (auto failure = model.takeFailure()) return std::unexpected(*failure);
    if (!result) return std::unexpected(fromDecoding(result.error()));
    return std::move(*result);
}

QwenEngine::Decoded QwenEngine::decodeWhole(QwenDecoding& request, std::span<const float> audio, Interval updateEvery,
                                            const OnUpdate& onUpdate, std::stop_token stop) {
    auto whole = run(request, audio, updateEvery, toMainThread(onUpdate), stop);
    if (!whole) return whole;
    const double seconds = double(audio.size()) / sampleRate;
    if (!SparseTranscript::isSparse(whole->text, seconds)) return whole;

    // A transcript with too few words for its length is redone in parts in the language found.
    QwenDecoding redo = request;
    redo.languages = {whole->language};
    auto redone = decodeInParts(redo, audio, SparseTranscript::partSeconds, updateEvery, onUpdate, stop);
    if (!redone) return redone;
    if (SparseTranscript::isSparse(redone->text, seconds)) return whole;
    return QwenDecoding::Decoded{redone->text, whole->language, whole->certainty, whole->stats + redone->stats,
                                 std::move(redone->tokens)};
}

QwenEngine::Decoded QwenEngine::decodeInParts(QwenDecoding& request, std::span<const float> audio, double maxSeconds,
                                              Interval updateEvery, const OnUpdate& onUpdate, std::stop_token stop) {
    const auto parts = SpeechSegmentation::parts(audio, sampleRate, maxSeconds);
    const QwenDecoding::OnUpdate toMain = toMainThread(onUpdate);
    QStringList texts;
    DecodeStats stats;
    std::vector<std::int64_t> tokens;
    for (const auto& part : parts) {
        if (stop.stop_requested()) return std::unexpected(cancellation());
        const QString soFar = SparseTranscript::joined(texts);
        QwenDecoding::OnUpdate partial;
        if (updateEvery && toMain)
            partial = [&](const QString& text) { toMain(SparseTranscript::joined({soFar, text})); };
        auto decoded = run(request, audio.subspan(std::size_t(part.lower), std::size_t(part.upper - part.lower)),
                           updateEvery, partial, stop);
        if (!decoded) return decoded;
        stats += decoded->stats;
        tokens.insert(tokens.end(), decoded->tokens.begin(), decoded->tokens.end());
        const QString text = SpeechArtifacts::removingRepetition(decoded->text);
        if (!text.isEmpty()) texts << text;
    }
    return QwenDecoding::Decoded{SparseTranscript::joined(texts), request.languages.value(0), 1, std::move(stats),
                                 std::move(tokens)};
}

// ---- work while recording

void QwenEngine::beginHearing(QList<Language> languages) {
    dropHearing();
    std::lock_guard lock(m_mutex);
    m_previewDraft.reset();
    if (!m_model || m_loading || m_attaching) return;
    auto stream = m_model->openStream();
    if (!stream) return;
    const bool served = servedByAdapter(languages);
    QwenHearing::Step step = [this, served](const std::stop_token& stop, const std::function<void()>& work) {
        // Never waits for a request past a stop, so the request that stops the work cannot wait on it.
        std::unique_lock use(m_modelUse, std::defer_lock);
        if (!lockUnlessStopped(use, stop, std::chrono::milliseconds(2)) || stop.stop_requested()) return;
        {
            std::lock_guard held(m_mutex);
            if (m_adapter) m_adapter->switchOn(served);
        }
        work();
    };
    m_hearing =
        std::make_unique<QwenHearing>(m_model, std::move(stream), std::move(languages), served, std::move(step));
}

void QwenEngine::hear(std::span<const float> samples) {
    std::lock_guard lock(m_mutex);
    if (m_hearing) m_hearing->hear(samples);
}

void QwenEngine::hint(QString context) {
    std::lock_guard lock(m_mutex);
    if (m_hearing) m_hearing->hint(m_hearing->served() ? QString() : context);
}

void QwenEngine::endHearing() {
    // Without waiting for the step under way; the next hearing or adapter change joins it.
    std::lock_guard lock(m_mutex);
    if (m_hearing) m_hearing->cancel();
}

QwenHearing::Draft QwenEngine::haltHearing() {
    std::lock_guard lock(m_mutex);
    if (m_options.draft)
        if (auto given = m_options.draft(); !given.empty()) {
            if (m_hearing) m_hearing->halt();
            return {std::move(given), std::numeric_limits<double>::infinity()};
        }
    if (!m_hearing) return {};
    m_hearing->halt();
    return m_hearing->draft();
}

std::vector<std::int64_t> QwenEngine::draftFor(const QwenHearing::Draft& heard, std::span<const float> recording,
                                               const QwenDecoding& request, const std::shared_ptr<SpeechModel>& model) {
    std::optional<PreviewDraft> preview;
    bool served = false;
    {
        std::lock_guard lock(m_mutex);
        preview = std::exchange(m_previewDraft, std::nullopt);
        served = servedByAdapter(request.languages);
    }
    const double seconds = preview ? double(preview->samples.size()) / sampleRate : 0;
    const bool fits = preview && preview->model.lock() == model && preview->languages == request.languages &&
                      preview->context == request.context && preview->served == served &&
                      preview->samples.size() <= recording.size() &&
                      std::equal(preview->samples.begin(), preview->samples.end(), recording.begin());
    if (fits && seconds > heard.seconds) return std::move(preview->tokens);
    return heard.tokens;
}

std::vector<std::int64_t> QwenEngine::heardDraft() const {
    std::lock_guard lock(m_mutex);
    return m_hearing ? m_hearing->draft().tokens : std::vector<std::int64_t>{};
}

double QwenEngine::hearingLag() const {
    std::lock_guard lock(m_mutex);
    return m_hearing ? m_hearing->lag() : 0;
}

bool QwenEngine::hearingIdle() const {
    std::lock_guard lock(m_mutex);
    return !m_hearing || m_hearing->idle();
}

void QwenEngine::dropHearing() {
    std::unique_ptr<QwenHearing> hearing;
    {
        std::lock_guard lock(m_mutex);
        hearing = std::move(m_hearing);
    }
}

std::shared_ptr<ml::AsrStream> QwenEngine::takeHearing(std::span<const float> samples,
                                                       const std::shared_ptr<SpeechModel>& model,
                                                       const QList<Language>& languages) {
    std::unique_ptr<QwenHearing> hearing;
    {
        std::lock_guard lock(m_mutex);
        if (!m_hearing) return nullptr;
        hearing = std::move(m_hearing);
    }
    auto stream = hearing->stop();
    bool served = false;
    {
        std::lock_guard lock(m_mutex);
        served = servedByAdapter(languages);
    }
    // Work done with the adapter set otherwise, or for other samples, does not fit.
    if (!stream || hearing->model() != model || hearing->served() != served || !stream->begins(samples)) return nullptr;
    return stream;
}

// ---- long recordings in parts

QCoro::Task<std::expected<void, SpeechError>> QwenEngine::transcribeParts(QString file, PartsRequest request,
                                                                          OnPart onPart, std::stop_token stop) {
    co_return co_await transcribePartsJob(std::move(file), std::move(request), std::move(onPart), std::move(stop));
}

QFuture<std::expected<void, SpeechError>> QwenEngine::transcribePartsJob(QString file, PartsRequest request,
                                                                         OnPart onPart, std::stop_token stop) {
    if (!std::isfinite(request.maxSeconds))
        return ready<void>(
            std::unexpected(SpeechRequestError{QStringLiteral("The part length isn’t a number of seconds.")}));
    std::shared_ptr<SpeechModel> model;
    bool served = false;
    {
        std::lock_guard lock(m_mutex);
        if (busy()) return ready<void>(std::unexpected(EngineError::busy));
        if (!m_model) return ready<void>(std::unexpected(EngineError::notLoaded));
        if (request.languages.isEmpty()) return ready<void>(std::unexpected(EngineError::noLanguage));
        served = servedByAdapter(request.languages);
        if (served) request.context.clear();
        model = *enter();
        if (m_adapter) m_adapter->switchOn(served);
    }
    return m_executor.submit([this, file, request, served, onPart, model, stop] {
        auto result = partsNow(file, request, served, onPart, model, stop);
        leave();
        return result;
    });
}

namespace {

// The frame levels of the samples from `start` on, read a minute at a time, and how many samples
// there were: a file may hold fewer than its header says.
struct Levels {
    std::vector<float> levels;
    std::int64_t samples = 0;
};

std::expected<Levels, SpeechError> levelsOf(ml::AudioStream& audio, std::int64_t start) {
    constexpr int rate = sampleRate;
    std::vector<float> block(std::size_t(FrameLevels::frameLength(rate)) * 3000);
    Levels result;
    result.levels.reserve(std::size_t((audio.size() - start) / FrameLevels::frameLength(rate)));
    for (std::int64_t at = start; at < audio.size();) {
        auto read = audio.read(at, block);
        if (!read) return std::unexpected(SpeechFileError{QString::fromStdString(read.error())});
        if (*read == 0) break;
        // Whole blocks hold whole frames, so the levels are those of the samples read at once.
        const auto piece = FrameLevels::of(std::span<const float>(block).first(*read), rate);
        result.levels.insert(result.levels.end(), piece.begin(), piece.end());
        result.samples += std::int64_t(*read);
        at += std::int64_t(*read);
        if (*read < block.size()) break;
    }
    return result;
}

}  // namespace

std::expected<void, SpeechError> QwenEngine::partsNow(const QString& file, const PartsRequest& request, bool served,
                                                      const OnPart& onPart, std::shared_ptr<SpeechModel> model,
                                                      std::stop_token stop) {
    bool numbersAsDigits = false;
    {
        std::lock_guard lock(m_mutex);
        numbersAsDigits = m_numbersAsDigits;
    }
    const std::lock_guard use(m_modelUse);
    if (!m_lease.acquire(GPULease::Priority::finishing, stop)) return std::unexpected(cancellation());
    const auto released = [this](std::expected<void, SpeechError> result) {
        m_lease.release();
        return result;
    };
    // Read a piece at a time: a long recording is never held whole.
    auto opened = m_options.audioReader->open(file.toStdString(), sampleRate);
    if (!opened) return released(std::unexpected(SpeechFileError{QString::fromStdString(opened.error())}));
    ml::AudioStream& audio = **opened;
    if (audio.size() <= 0) return released(std::unexpected(EngineError::emptyAudio));
    // A start before the file's beginning means the beginning.
    const std::int64_t start = std::max<std::int64_t>(request.start, 0);
    if (start >= audio.size()) return released({});
    auto measured = levelsOf(audio, start);
    if (!measured) return released(std::unexpected(measured.error()));
    const double maxSeconds = served ? std::min(request.maxSeconds, adapterPartSeconds) : request.maxSeconds;
    const auto parts = SpeechSegmentation::partsOfLevels(measured->levels, measured->samples, sampleRate, maxSeconds);
    *measured = Levels{};

    QList<Language> working = request.languages;
    for (const auto& part : parts) {
        if (stop.stop_requested()) return released(std::unexpected(cancellation()));
        std::vector<float> samples(std::size_t(part.upper - part.lower));
        const auto read = audio.read(start + part.lower, samples);
        if (!read) return released(std::unexpected(SpeechFileError{QString::fromStdString(read.error())}));
        samples.resize(*read);
        const std::span<const float> slice = samples;
        QString text;
        if (!SpeechPresence::isAbsent(slice, sampleRate)) {
            QwenDecoding decoding = this->request(*model, working, request.context, finalTokens, numbersAsDigits);
            auto decoded = run(decoding, slice, std::nullopt, {}, stop);
            if (!decoded) return released(std::unexpected(decoded.error()));
            text = SpeechArtifacts::removingRepetition(decoded->text);
            // The first spoken part settles the language of every later one.
            if (working.size() >= 2) working = {decoded->language};
        }
        awaitOnMainThread(onPart, SpeechPart{start + part.lower, start + part.upper, text, working.first()});
        std::this_thread::yield();
    }
    return released({});
}

}  // namespace quillora
