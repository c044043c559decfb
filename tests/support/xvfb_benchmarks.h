#pragma once

#include "support/xvfb_fixture.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace quillora::test {

// The benchmarks' main for views: the registered benchmarks run under an `App` on a private X
// server, drawing GL on Mesa's software rasteriser as the tests do.
template <class App>
int runBenchmarksOnPrivateServer(int argc, char** argv) {
    XvfbFixture server;
    if (!server.isRunning()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace quillora::test
