// Latency from a key press injected into a private X server to the dictation trigger's action on
// the main thread, through the raw-event listener and through the grab fallback.

#include "desktop/shortcut/shortcut_handler.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "desktop/x11/x11_key_grab.h"
#include "desktop/x11/x11_key_map.h"
#include "foundation/defaults.h"
#include "support/bench_support.h"
#include "support/xvfb_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace quillora;
using Clock = std::chrono::steady_clock;
using test::spinUntil;

struct Typist {
    xcb_connection_t* connection;
    xcb_window_t root;
    explicit Typist(const QString& display) : connection(xcb_connect(display.toLocal8Bit().constData(), nullptr)) {
        root = X11KeyGrab::rootWindow(connection);
    }
    ~Typist() { xcb_disconnect(connection); }
    void send(std::uint8_t type, std::uint16_t virtualKey) {
        xcb_test_fake_input(connection, type, *X11KeyMap::xKeycode(virtualKey), XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_flush(connection);
    }
};

void pressToTriggerAction(benchmark::State& state) {
    const bool rawEvents = state.range(0) != 0;
    test::XvfbFixture server;
    auto defaults = Defaults::inMemory();
    ShortcutSettings settings(*defaults, ShortcutKeyboard::live(server.display()),
                              {server.display(), [] { return true; }, {}, UptimeClock()});
    bool begun = false;
    bool finished = false;
    Clock::time_point actedAt;
    ShortcutHandler handler(settings, {[&] { return begun; },
                                       [&] {
                                           actedAt = Clock::now();
                                           begun = true;
                                       },
                                       [&] {
                                           begun = false;
                                           finished = true;
                                       },
                                       [](ShortcutCancelReason) {}, [] {}});
    handler.start();
    settings.refresh(rawEvents);
    bool available = false;
    QObject::connect(&settings, &ShortcutSettings::availableChanged, [&] { available = settings.available(); });
    available = settings.available();
    if (!spinUntil([&] { return available; }, 5000)) {
        state.SkipWithError("the shortcut is not listening");
        return;
    }
    Typist typist(server.display());
    typist.send(XCB_KEY_PRESS, 59);
    typist.send(XCB_KEY_PRESS, 58);

    std::vector<double> samples;
    for (auto _ : state) {
        finished = false;
        const auto pressedAt = Clock::now();
        typist.send(XCB_KEY_PRESS, 49);
        if (!spinUntil([&] { return begun; }, 5000)) {
            state.SkipWithError("no start");
            break;
        }
        const double seconds = std::chrono::duration<double>(actedAt - pressedAt).count();
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
        typist.send(XCB_KEY_RELEASE, 49);
        if (!spinUntil([&] { return finished; }, 5000)) {
            state.SkipWithError("no finish");
            break;
        }
    }
    typist.send(XCB_KEY_RELEASE, 58);
    typist.send(XCB_KEY_RELEASE, 59);
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size())))]; };
    state.counters["p50_us"] = at(0.50) * 1e6;
    state.counters["p99_us"] = at(0.99) * 1e6;
}

BENCHMARK(pressToTriggerAction)
    ->ArgName("rawEvents")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
