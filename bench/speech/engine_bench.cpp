// End-to-end recognition by the speech engine on a full-size synthetic Qwen3-ASR-1.7B (random
// weights in memory): request to result for 5, 30 and 60 s recordings, split into the model's
// features, prefill and decode, and the share spent outside the model code (the engine, the
// decoding loop, audio reading and the event loop).
//
// Random weights never end a transcript, so the model's own forward passes run unchanged while the
// token each step keeps is taken from a fixed sentence, about four tokens per second of audio, then
// the end token: the token counts of real speech.
//
// Figures (8 shared cores, load average 11 to 14), request to result: 5 s in 10.6 s (prefill 8.7 s,
// decode 1.8 s for 21 tokens, 1.0 % outside the model code); 30 s in 38.2 s (26.0 s, 12.1 s for
// 121 tokens, 0.5 %); 60 s in 79.8 s (53.8 s, 25.9 s for 241 tokens, 0.2 %). Features take 2 to 29 ms.
//
// `whileRecording` hears each recording as it is made (20 ms slices in real time, as the capture
// hands them over) and then asks for its text: `release_to_text_s` from the release to the result,
// `while_recording_cores` the process's CPU seconds before the release per second of recording.
// Figures (8 shared cores, load average 7 to 15, medians of three or four runs alternating with the
// build before finished chunks were convolved while recording): 5 s 2.93 s → 1.98 s (the release's
// encoder and prefill 1.71 s → 1.04 s; its convolution stem 0.35 s → 0.05 s), 30 s 7.78 s → 6.59 s,
// 60 s 15.9 s → 15.6 s, where the decode of 121 and 241 tokens is most of it: the synthetic model's
// running draft never matches its scripted tokens; while_recording_cores 0.28/1.23/1.46 → 0.41/1.28/1.51.
//
// Since the release's passes stop between layers and the newest preview drafts the final decode,
// it also reports `hearing_lag_s` (the audio heard by the release that the hearing could have
// encoded and prefilled but had not), `right_draft_release_to_text_s` (the plain loop's own tokens
// given in advance as the draft) and, up to 15 s, `preview_draft_release_to_text_s` (a preview of
// all but the last second decoded before the release). `previewStopped` stops a preview at points
// spread over its encoder and prefill, as the release does, and times the engine's way back to free.
//
// With QUILLORA_SPEECH_MODEL naming a revision folder of the real weights, the engine loads that
// folder as the app does and its transcripts end at the model's own end token. With
// QUILLORA_ARMENIAN_ADAPTER as well, `recognitionWithAdapter` measures Armenian through the adapter.

#include "../ml/synthetic_asr_model.h"
#include "audio/imported_audio_reader.h"
#include "speech/qwen_engine.h"
#include "speech/qwen_speech_model.h"
#include "synthetic_speech_model.h"
#include "tiny_asr_model.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <thread>

namespace quillora {
namespace {

void writeWav(const QString& path, const std::vector<float>& samples) {
    QByteArray wav;
    const auto put = [&wav](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wav.append(char((value >> (8 * i)) & 0xFF));
    };
    const std::uint32_t dataBytes = std::uint32_t(samples.size() * 2);
    wav.append("RIFF");
    put(36 + dataBytes, 4);
    wav.append("WAVEfmt ");
    put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
    wav.append("data");
    put(dataBytes, 4);
    for (float sample : samples)
        put(std::uint16_t(std::int16_t(std::lround(std::clamp(sample, -1.0f, 1.0f) * 32767))), 2);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) std::abort();
    file.write(wav);
}

std::expected<Recognition, SpeechError> transcribe(QwenEngine& engine, const QString& file,
                                                   const QList<Language>& languages) {
    QEventLoop loop;
    std::optional<std::expected<Recognition, SpeechError>> result;
    auto run = [&]() -> QCoro::Task<void> {
        result = co_await engine.transcribe(file, QString(), languages);
        loop.quit();
    };
    auto task = run();
    if (!result) loop.exec();
    return *result;
}

bool preview(QwenEngine& engine, std::vector<float> samples, const QList<Language>& languages) {
    QEventLoop loop;
    std::optional<bool> done;
    auto run = [&]() -> QCoro::Task<void> {
        const auto result = co_await engine.preview(std::move(samples), QString(), languages, {});
        done = result.has_value();
        loop.quit();
    };
    auto task = run();
    if (!done) loop.exec();
    return *done;
}

// The real weights' revision folder, or empty for the synthetic model.
QString realFolder() { return qEnvironmentVariable("QUILLORA_SPEECH_MODEL"); }

// An engine with the synthetic model (or the real folder's) loaded and warmed up, and a
// recording of the given length written as the capture writes it.
struct Rig {
    GPULease lease;
    std::shared_ptr<QwenSpeechModel> timed;
    std::shared_ptr<SyntheticSpeechModel> synthetic;
    std::unique_ptr<QwenEngine> engine;
    QTemporaryDir folder;
    QString file;
    bool ready = false;
    // Given to the next transcription as its draft when not empty.
    std::vector<std::int64_t> draft;

    Rig(double audioSeconds, bool withAdapter) {
        const QString real = realFolder();
        QwenEngine::Options options;
        if (real.isEmpty()) {
            synthetic = syntheticModel();
            options.loader =
                [model = synthetic](const QString&) -> std::expected<std::shared_ptr<SpeechModel>, SpeechError> {
                return model;
            };
            options.readAhead = [](const QString&, std::stop_token) { return ModelResult<void>{}; };
        } else {
            options.loader = [this](const QString& folder) {
                auto loaded = QwenSpeechModel::load(folder);
                if (loaded) timed = std::dynamic_pointer_cast<QwenSpeechModel>(*loaded);
                return loaded;
            };
        }
        options.draft = [this] { return draft; };
        engine = std::make_unique<QwenEngine>(lease, options);
        file = folder.filePath(QStringLiteral("speech.wav"));
        writeWav(file, speechOf(audioSeconds));
        const QString adapter = qEnvironmentVariable("QUILLORA_ARMENIAN_ADAPTER");
        // A named folder, not a temporary inside co_await: g++ 12 destroys those twice, which freed the
        // temporary folder's path while the engine still held it.
        const QString modelFolder = real.isEmpty() ? folder.path() : real;
        QEventLoop loop;
        // Loaded and warmed up as the app does it, so the first request pays no first-touch costs.
        // Until the task ends: between the load and the warm-up the engine is not in use, and a model
        // loaded before comes back at once.
        bool done = false;
        auto load = [&]() -> QCoro::Task<void> {
            const auto loaded = co_await engine->load(modelFolder);
            ready = loaded.has_value() && (synthetic || timed);
            if (ready && withAdapter) ready = (co_await engine->attachAdapter(Language::armenian, adapter)).has_value();
            if (ready) (void)co_await engine->warmup();
            done = true;
            loop.quit();
        };
        auto task = load();
        if (!done) loop.exec();
    }

    [[nodiscard]] QwenSpeechModel::Timing timing() const { return synthetic ? synthetic->timing() : timed->timing(); }
};

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void measure(benchmark::State& state, bool withAdapter) {
    const double audioSeconds = double(state.range(0));
    Rig rig(audioSeconds, withAdapter);
    if (!rig.ready) {
        state.SkipWithError("the model did not load");
        return;
    }
    const QList<Language> languages{withAdapter ? Language::armenian : Language::english};

    double total = 0, features = 0, forwards = 0, prefill = 0, decode = 0;
    std::int64_t tokens = 0;
    for (auto _ : state) {
        const auto before = rig.timing();
        const double start = UptimeClock::systemUptime();
        const auto result = transcribe(*rig.engine, rig.file, languages);
        total += UptimeClock::systemUptime() - start;
        if (!result || !result->stats) {
            state.SkipWithError("recognition failed");
            return;
        }
        const auto after = rig.timing();
        features += after.featureSeconds - before.featureSeconds;
        forwards += after.forwardSeconds - before.forwardSeconds;
        prefill += result->stats->prefillSeconds;
        decode += result->stats->decodeSeconds;
        tokens += result->stats->tokens;
    }
    const double n = double(state.iterations());
    state.counters["total_s"] = total / n;
    state.counters["features_s"] = features / n;
    // The loop's prefill time holds the features; the model's share of it is the rest.
    state.counters["prefill_s"] = (prefill - features) / n;
    state.counters["decode_s"] = decode / n;
    state.counters["tokens"] = double(tokens) / n;
    state.counters["outside_model_share"] = (total - features - forwards) / total;
    state.counters["rtf"] = total / (n * audioSeconds);
}

// The recording is heard as it is made: its samples reach the engine in 20 ms slices in real time,
// as the capture hands them over, then the release asks for the text. Each repetition hears the
// recording once for each draft: none but the hearing's, the plain loop's own tokens given in
// advance, and (up to the preview's 15 s) a preview of all but the last second decoded before the
// release.
void whileRecording(benchmark::State& state) {
    const double audioSeconds = double(state.range(0));
    Rig rig(audioSeconds, false);
    auto samples = ImportedAudioReader().read(rig.file.toStdString(), 16000);
    if (!rig.ready || !samples) {
        state.SkipWithError("the model did not load");
        return;
    }
    const QList<Language> languages{Language::english};
    constexpr std::size_t slice = 320;
    // The plain loop's tokens, and a first request that pays no first-touch costs.
    if (!transcribe(*rig.engine, rig.file, languages)) {
        state.SkipWithError("recognition failed");
        return;
    }
    const std::vector<std::int64_t> right = rig.synthetic ? rig.synthetic->fed() : std::vector<std::int64_t>{};
    const bool previewed = double(samples->size()) <= double(QwenEngine::previewSamples);

    enum class Draft { none, right, preview };
    std::vector<Draft> drafts{Draft::none};
    if (!right.empty()) drafts.push_back(Draft::right);
    if (previewed) drafts.push_back(Draft::preview);
    struct Totals {
        double releaseToText = 0, cores = 0, prefill = 0, decode = 0, lag = 0;
        std::int64_t tokens = 0;
    };
    std::map<Draft, Totals> totals;
    for (auto _ : state)
        for (const Draft draft : drafts) {
            Totals& total = totals[draft];
            const double cpuStart = processCpuSeconds();
            const double recordingStart = UptimeClock::systemUptime();
            rig.engine->beginHearing(languages);
            rig.engine->hint(QString());
            for (std::size_t at = 0; at < samples->size(); at += slice) {
                const std::size_t count = std::min(slice, samples->size() - at);
                const double due = recordingStart + double(at + count) / 16000;
                while (UptimeClock::systemUptime() < due) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                rig.engine->hear(std::span(*samples).subspan(at, count));
            }
            total.lag += rig.engine->hearingLag();
            total.cores += (processCpuSeconds() - cpuStart) / audioSeconds;
            if (draft == Draft::preview) {
                const std::size_t kept = samples->size() - std::min<std::size_t>(samples->size() / 2, 16000);
                if (!preview(*rig.engine, std::vector<float>(samples->begin(), samples->begin() + std::ptrdiff_t(kept)),
                             languages)) {
                    state.SkipWithError("the preview failed");
                    return;
                }
            }
            rig.draft = draft == Draft::right ? right : std::vector<std::int64_t>{};
            const double start = UptimeClock::systemUptime();
            const auto result = transcribe(*rig.engine, rig.file, languages);
            total.releaseToText += UptimeClock::systemUptime() - start;
            rig.draft.clear();
            if (!result || !result->stats) {
                const QString why = result ? QStringLiteral("no statistics") : errorDescription(result.error());
                state.SkipWithError(("recognition failed: " + why.toStdString()).c_str());
                return;
            }
            total.prefill += result->stats->prefillSeconds;
            total.decode += result->stats->decodeSeconds;
            total.tokens += result->stats->tokens;
        }
    const double n = double(state.iterations());
    const Totals& plain = totals[Draft::none];
    state.counters["release_to_text_s"] = plain.releaseToText / n;
    state.counters["while_recording_cores"] = plain.cores / n;
    state.counters["hearing_lag_s"] = plain.lag / n;
    state.counters["prefill_s"] = plain.prefill / n;
    state.counters["decode_s"] = plain.decode / n;
    state.counters["tokens"] = double(plain.tokens) / n;
    if (totals.contains(Draft::right)) {
        state.counters["right_draft_release_to_text_s"] = totals[Draft::right].releaseToText / n;
        state.counters["right_draft_decode_s"] = totals[Draft::right].decode / n;
    }
    if (totals.contains(Draft::preview)) {
        state.counters["preview_draft_release_to_text_s"] = totals[Draft::preview].releaseToText / n;
        state.counters["preview_draft_decode_s"] = totals[Draft::preview].decode / n;
    }
}

// A preview of the slice's length stopped, as the release stops it, at points spread over its
// encoder and prefill: `stop_to_free_ms` from the stop to the engine free for the final decode,
// the slowest and the median of the stops that landed inside the prefill.
void previewStopped(benchmark::State& state) {
    const double audioSeconds = double(state.range(0));
    Rig rig(audioSeconds, false);
    auto samples = ImportedAudioReader().read(rig.file.toStdString(), 16000);
    if (!rig.ready || !samples || !rig.synthetic) {
        state.SkipWithError("the synthetic model did not load");
        return;
    }
    const QList<Language> languages{Language::english};
    std::vector<double> waits;
    for (auto _ : state)
        for (int delay = 0; delay <= 1500; delay += 100) {
            std::stop_source stop;
            QEventLoop loop;
            bool done = false;
            auto run = [&]() -> QCoro::Task<void> {
                (void)co_await rig.engine->preview(*samples, QString(), languages, {}, stop.get_token());
                done = true;
                loop.quit();
            };
            auto task = run();
            while (rig.synthetic->prefilling() == 0 && !done) QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            const bool inside = rig.synthetic->prefilling() > 0;
            const double start = UptimeClock::systemUptime();
            stop.request_stop();
            if (!done) loop.exec();
            while (rig.engine->inUse()) QCoreApplication::processEvents();
            if (inside) waits.push_back((UptimeClock::systemUptime() - start) * 1000);
        }
    std::sort(waits.begin(), waits.end());
    state.counters["stops_inside"] = double(waits.size());
    state.counters["stop_to_free_ms"] = waits.empty() ? 0 : waits.back();
    state.counters["stop_to_free_p50_ms"] = waits.empty() ? 0 : waits[waits.size() / 2];
}

void recognition(benchmark::State& state) { measure(state, false); }
void recognitionWithAdapter(benchmark::State& state) { measure(state, true); }

// Only a machine with both real folders measures the adapter.
[[maybe_unused]] const bool adapterRegistered = [] {
    if (realFolder().isEmpty() || qEnvironmentVariableIsEmpty("QUILLORA_ARMENIAN_ADAPTER")) return false;
    benchmark::RegisterBenchmark("recognitionWithAdapter", recognitionWithAdapter)
        ->Arg(5)
        ->Arg(30)
        ->Arg(60)
        ->Unit(benchmark::kSecond)
        ->UseRealTime()
        ->Iterations(1);
    return true;
}();

}  // namespace
}  // namespace quillora

BENCHMARK(quillora::recognition)->Arg(5)->Arg(30)->Arg(60)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(quillora::whileRecording)->Arg(5)->Arg(30)->Arg(60)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(quillora::previewStopped)->Arg(5)->Arg(15)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
