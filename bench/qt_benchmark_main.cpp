#include <QCoreApplication>

#include <benchmark/benchmark.h>

// Benchmarks of Qt code get a core application, so event loops, timers and queued calls work.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
