// Hashing throughput of a model file, and the warm-start check of a verified model folder,
// which must cost file metadata only.
#include "kit/models/model_download.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

using quillora::ModelDownload;
using quillora::ModelFile;

constexpr qint64 gib = 1024LL * 1024 * 1024;

// Bytes this process has read through read(2) so far.
qint64 bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    qint64 value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

bool writePatterned(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i) block[i] = char((i * 31 + 7) & 0xFF);
    for (qint64 written = 0; written < size; written += block.size()) {
        const qint64 count = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), count) != count) return false;
    }
    return true;
}

void BM_HashModelFile(benchmark::State& state) {
    QTemporaryDir folder(QDir::tempPath() + "/quillora-bench-XXXXXX");
    const QString path = folder.filePath("model.safetensors");
    if (!writePatterned(path, gib)) {
        state.SkipWithError("cannot write the 1 GiB file");
        return;
    }
    for (auto _ : state) {
        auto digest = ModelDownload::sha256(path);
        if (!digest) state.SkipWithError("hashing failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * gib);
}
BENCHMARK(BM_HashModelFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_WarmStartCheckOfVerifiedFolder(benchmark::State& state) {
    QTemporaryDir folder(QDir::tempPath() + "/quillora-bench-XXXXXX");
    std::vector<ModelFile> files;
    // Four 512 MiB weight files, sparse: the check must not read them, so their blocks never matter.
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("model-%1-of-4.safetensors").arg(i + 1);
        const QString path = folder.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(gib / 2)) {
            state.SkipWithError("cannot make the weight files");
            return;
        }
        file.close();
        const auto digest = ModelDownload::sha256(path);
        if (!digest) {
            state.SkipWithError("hashing failed");
            return;
        }
        files.push_back({name, gib / 2, *digest});
        if (ModelDownload::valid(files.back(), folder.path()) != true) {
            state.SkipWithError("first check failed");
            return;
        }
    }
    const qint64 before = bytesRead();
    for (auto _ : state) {
        for (const ModelFile& file : files) {
            auto result = ModelDownload::valid(file, folder.path());
            if (result != true) state.SkipWithError("warm check failed");
            benchmark::DoNotOptimize(result);
        }
    }
    state.counters["bytesReadPerCheck"] = benchmark::Counter(double(bytesRead() - before) / double(state.iterations()));
    state.SetBytesProcessed(state.iterations() * 2 * gib);
}
BENCHMARK(BM_WarmStartCheckOfVerifiedFolder)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
