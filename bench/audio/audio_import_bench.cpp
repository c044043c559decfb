// Import of a long 44.1 kHz stereo file into the recording format.
#include "audio/audio_import.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>

using namespace quillora;

static void BM_ImportLongFile(benchmark::State& state) {
    constexpr int seconds = 120;
    QTemporaryDir folder(QDir::tempPath() + "/quillora-bench-XXXXXX");
    const QString source = folder.filePath("long.wav");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(source).constData(), SFM_WRITE, &info);
    std::vector<float> block(44100 * 2);
    for (int s = 0; s < seconds; ++s) {
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = 0.3f * float(std::sin(0.06 * double(s * 44100 + int(i / 2))));
        sf_writef_float(file, block.data(), 44100);
    }
    sf_close(file);
    for (auto _ : state) {
        const auto result = AudioImport::convertNow(source, folder.filePath("out.wav"));
        if (!result) state.SkipWithError(result.error().errorDescription().toUtf8().constData());
    }
    // Multiple of real time.
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ImportLongFile)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
