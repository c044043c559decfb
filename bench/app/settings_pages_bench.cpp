// How long each settings page takes from choosing its section to its first frame, offscreen,
// over real models on an empty data folder; and, where the tests' sound server can start, what
// the Recording page costs the GUI thread while a level test meters a changing source at 50 Hz.
#include "app/capture/capture_model.h"
#include "app/capture/microphone_check.h"
#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/privacy_model.h"
#include "app/pages/page_controller.h"
#include "desktop/sound/audio_system.h"
#include "foundation/defaults.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>

#ifdef QUILLORA_BENCH_SOUND_SERVER
#include "support/pulse_fixture.h"

#include <cmath>
#include <ctime>
#endif

Q_IMPORT_QML_PLUGIN(Quillora_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_AppPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_PearlPlugin)

namespace quillora {

struct Pages {
    QTemporaryDir root;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    PermissionState permissions;
    LanguageSettings languages;
    std::unique_ptr<PrivacyModel> privacy = std::make_unique<PrivacyModel>(*defaults);
    std::unique_ptr<EverywhereSettings> everywhere = std::make_unique<EverywhereSettings>(*defaults, *privacy);
    std::unique_ptr<HistoryModel> history = std::make_unique<HistoryModel>(root.path());
    std::unique_ptr<CaptureModel> capture =
        std::make_unique<CaptureModel>(*defaults, AudioSystem::create(), UptimeClock());
    std::unique_ptr<MicrophoneCheck> check = std::make_unique<MicrophoneCheck>(*capture, UptimeClock());
    std::unique_ptr<PageController> controller;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* view = nullptr;

    Pages() {
        permissions.setMicrophone(true);
        PageController::Parts parts;
        parts.permissions = &permissions;
        parts.privacy = privacy.get();
        parts.capture = capture.get();
        parts.microphoneCheck = check.get();
        parts.languages = &languages;
        parts.history = history.get();
        parts.everywhere = everywhere.get();
        parts.defaults = defaults.get();
        controller = std::make_unique<PageController>(parts, PageController::Actions{});
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quillora/App/pages/settings/SettingsView.qml")));
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue(controller.get())}});
        view = qobject_cast<QQuickItem*>(object);
        if (!view) {
            qFatal("%s", qPrintable(component.errorString()));
        }
        window.resize(760, 1200);
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
        window.show();
    }

    // Shows the section and waits for the frame that draws it; gives the milliseconds.
    double choose(const QString& section) {
        bool drawn = false;
        const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
        QElapsedTimer timer;
        timer.start();
        view->property("backend").value<QObject*>()->setProperty("section", section);
        window.requestUpdate();
        while (!drawn) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        QObject::disconnect(connection);
        return ms;
    }
};

namespace {

// Made in main, so it goes before the application does.
Pages* shown = nullptr;

void BM_SettingsPageBuild(benchmark::State& state) {
    Pages& pages = *shown;
    const QStringList sections{"general", "recording", "privacy", "storage", "advanced"};
    const QString section = sections[int(state.range(0))];
    const QString other = section == "general" ? QStringLiteral("storage") : QStringLiteral("general");
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        pages.choose(other);
        state.ResumeTiming();
        times.push_back(pages.choose(section));
    }
    std::sort(times.begin(), times.end());
    state.SetLabel(section.toStdString());
    state.counters["build_ms"] = times[times.size() / 2];
}
BENCHMARK(BM_SettingsPageBuild)->DenseRange(0, 4)->Iterations(20)->Unit(benchmark::kMillisecond);

#ifdef QUILLORA_BENCH_SOUND_SERVER
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Noise whose loudness swells and fades three times a second, so that every meter tick moves the level.
std::vector<std::int16_t> swellingNoise(double seconds) {
    const int rate = test::PulseFixture::speechRate;
    std::vector<std::int16_t> samples(std::size_t(seconds * rate));
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = double(std::int32_t(state >> 16) - 32768) / 32768.0;
        const double swell = 0.15 + 0.35 * (1 + std::sin(2 * M_PI * 3 * double(i) / rate));
        samples[i] = std::int16_t(noise * swell * 32767 * 0.5);
    }
    return samples;
}

void BM_RecordingPageLevelTest(benchmark::State& state) {
    QString problem;
    auto pulse = test::PulseFixture::start(&problem);
    if (!pulse) {
        state.SkipWithError(qPrintable(problem));
        return;
    }
    Pages pages;
    pages.capture->watchMicrophones();
    pages.capture->setChosenMicrophone(QString::fromUtf8(test::PulseFixture::speechSource));
    QElapsedTimer waited;
    waited.start();
    while (pages.capture->chosenMissing() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    pages.choose(QStringLiteral("recording"));
    auto feeding = pulse->feed(swellingNoise(120));
    std::vector<double> rates;
    for (auto _ : state) {
        // The test stops itself after 30 s; each window runs inside one.
        if (pages.capture->activity().kind() != CaptureActivity::Kind::microphoneTest) pages.check->startTest();
        waited.restart();
        while (pages.capture->level() == 0 && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // A loop that sleeps between events, so that only the page's own work counts.
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        QElapsedTimer window;
        window.start();
        const double before = threadCpuMs();
        loop.exec();
        const double seconds = double(window.nsecsElapsed()) / 1e9;
        rates.push_back((threadCpuMs() - before) / seconds);
    }
    pages.check->stopTest();
    std::sort(rates.begin(), rates.end());
    state.counters["gui_ms_per_s"] = rates[rates.size() / 2];
}
BENCHMARK(BM_RecordingPageLevelTest)->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

void showPages(Pages* pages) { shown = pages; }

}  // namespace quillora

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    auto pages = std::make_unique<quillora::Pages>();
    quillora::showPages(pages.get());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    pages.reset();
    benchmark::Shutdown();
    return 0;
}
