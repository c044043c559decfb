// The shell's deadlines on a private X server: from showIndicator() on a built panel to the map
// another client sees, and from starting the application to its tray item being registered.
#include "app/indicator/capsule_model.h"
#include "app/indicator/recording_indicator.h"
#include "app/shell/recording_panel.h"
#include "design/accessibility_settings.h"
#include "support/bench_support.h"
#include "support/private_bus.h"
#include "support/status_notifier_watcher.h"
#include "support/temp_folder.h"
#include "support/xvfb_benchmarks.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Quillora_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_AppPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_PearlPlugin)

namespace quillora {
namespace {

using test::percentile;

// A second client on the display that hears of every top-level window being mapped or unmapped.
class MapWatcher {
public:
    MapWatcher() : m_connection(xcb_connect(nullptr, nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~MapWatcher() { xcb_disconnect(m_connection); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    // Turns the application's event loop until `window` is mapped (or unmapped) as this client sees it.
    bool waitFor(xcb_window_t window, bool mapped) {
        QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!deadline.hasExpired()) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const uint8_t type = event->response_type & 0x7f;
                bool hit = false;
                if (mapped && type == XCB_MAP_NOTIFY)
                    hit = reinterpret_cast<xcb_map_notify_event_t*>(event)->window == window;
                if (!mapped && type == XCB_UNMAP_NOTIFY)
                    hit = reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == window;
                free(event);
                if (hit) return true;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return false;
    }

private:
    xcb_connection_t* m_connection;
};

void BM_IndicatorShowMapped(benchmark::State& state) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    CapsuleModel model;
    CapsuleActions actions;
    actions.stop = [] {};
    actions.cancel = [] {};
    actions.dismiss = [] {};
    model.setActions(actions);
    DictationPresentation presentation;
    presentation.begin(QUuid::createUuid(), DictationPresentation::Phase::listening());
    model.setPresentation(presentation);
    AccessibilitySettings accessibility;
    RecordingPanel panel(
        [&](std::function<void(QSizeF)> sizeChanged) {
            return std::make_unique<RecordingIndicator>(engine, model, std::move(sizeChanged), true);
        },
        accessibility);
    MapWatcher watcher;
    // Built and shown once before timing: the deadline is a show of a panel that exists.
    panel.showIndicator();
    const auto window = xcb_window_t(panel.indicator()->winId());
    if (!watcher.waitFor(window, true)) return state.SkipWithError("the panel was never mapped");
    panel.hideIndicator();
    watcher.waitFor(window, false);

    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        panel.showIndicator();
        if (!watcher.waitFor(window, true)) return state.SkipWithError("the panel was not mapped again");
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        panel.hideIndicator();
        watcher.waitFor(window, false);
        state.ResumeTiming();
    }
    state.counters["show_mapped_p50_ms"] = percentile(times, 0.5);
    state.counters["show_mapped_p99_ms"] = percentile(times, 0.99);
}
BENCHMARK(BM_IndicatorShowMapped)->Iterations(100)->Unit(benchmark::kMillisecond);

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    return test::waitUntil(condition, limit, QEventLoop::AllEvents, 5);
}

void BM_LaunchToTray(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        // A first run each time, on a bus of its own with a desktop's tray watcher and host.
        test::PrivateBus bus;
        test::TempFolder home;
        test::StatusNotifierWatcher tray(bus);
        if (!tray.isReady()) return state.SkipWithError("the tray watcher did not start");
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
        environment.insert(QStringLiteral("PULSE_SERVER"),
                           QStringLiteral("unix:") + home.filePath(QStringLiteral("no-pulse")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        double elapsed = -1;
        QObject::connect(&tray, &test::StatusNotifierWatcher::StatusNotifierItemRegistered, &tray, [&] {
            if (elapsed < 0) elapsed = double(timer.nsecsElapsed()) / 1e6;
        });
        state.ResumeTiming();

        timer.start();
        app.start(QStringLiteral(QUILLORA_APP_BINARY), {});
        const bool registered =
            waitUntil([&] { return elapsed >= 0 || app.state() == QProcess::NotRunning; }, std::chrono::seconds(60)) &&
            elapsed >= 0;

        state.PauseTiming();
        ::kill(pid_t(app.processId()), SIGTERM);
        waitUntil([&] { return app.state() == QProcess::NotRunning; }, std::chrono::seconds(30));
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (!registered) return state.SkipWithError("the tray item was never registered");
        times.push_back(elapsed);
        state.ResumeTiming();
    }
    state.counters["launch_to_tray_ms"] = percentile(times, 0.5);
    state.counters["launch_to_tray_p99_ms"] = percentile(times, 0.99);
}
BENCHMARK(BM_LaunchToTray)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillora

int main(int argc, char** argv) { return quillora::test::runBenchmarksOnPrivateServer<QApplication>(argc, argv); }
