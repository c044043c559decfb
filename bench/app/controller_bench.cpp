// A key press through the controller, from the shortcut's begin to the dictation model's begin
// returning, with 100 project contexts stored: the permission refresh, the queue's pause, the
// contexts read and the settings composed. `press_flush_ms` adds a contexts save left pending by an
// edit just before the press. Runs on the tests' private X server and sound server, with a
// scripted speech engine.
#include "app/controller/app_controller.h"
#include "app/controller/dictation_commands.h"
#include "app/controller/quit_commands.h"
#include "app/controller/setup_commands.h"
#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "context/contexts_model.h"
#include "desktop/sound/audio_system.h"
#include "desktop/x11/x11_running_applications.h"
#include "foundation/defaults.h"
#include "languagemodel/language_model_service.h"
#include "speech/model_setup_model.h"
#include "speech/scripted_engine.h"
#include "speech/small_model.h"
#include "support/bench_support.h"
#include "support/fake_clock.h"
#include "support/flow_seams.h"
#include "support/private_desktop.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace quillora;
using test::percentile;
using test::spinUntil;

struct Stack {
    test::TempFolder folder;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    test::FakeClock clock;
    test::SmallModel speech{ModelSpec::speech()};
    test::FlowSeams seams;
    std::unique_ptr<AppController> controller;

    Stack() {
        qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
        speech.install(AppPaths::support());
        AppController::Parts parts;
        parts.models.root = AppPaths::support();
        parts.models.speech = std::make_unique<ModelSetupModel>(speech.files(AppPaths::support()),
                                                                std::make_shared<test::ScriptedEngine>());
        parts.models.language = test::SmallModel(ModelSpec::language()).files(AppPaths::support());
        parts.models.armenian = test::SmallModel(ModelSpec::armenianAdapter()).files(AppPaths::support());
        parts.models.languageService = std::make_shared<LanguageModelService>(GPULease::shared());
        parts.models.capCache = [] {};
        parts.models.clearCache = [] {};
        parts.models.pressureSource = folder.filePath(QStringLiteral("no-pressure"));
        parts.audio = AudioSystem::create();
        parts.permissions.microphone = MicrophoneAuthorization([] { return true; });
        parts.permissions.accessibility = [] { return true; };
        parts.permissions.frontmost = [] { return std::optional<AccessibilityApplication>(); };
        parts.permissions.postEventAccess = [] { return true; };
        parts.permissions.enableAccessibility = [] { return true; };
        parts.permissions.alert = [](const QString&, const QString&) {};
        parts.preparation = std::make_unique<AccessibilityPreparation>();
        parts.paste = PasteEnvironment::system();
        parts.keyboard = ShortcutKeyboard::live();
        parts.shortcut = ShortcutSettings::Services{QString(), [] { return true; },
                                                    std::make_shared<X11RunningApplications>(QString()), UptimeClock()};
        parts.windows = seams.windows;
        parts.apps = seams.apps;
        parts.announcer = seams.announcer;
        parts.clock = clock.clock();
        parts.autostartFolder = folder.filePath(QStringLiteral("autostart"));
        parts.program = QStringLiteral("/usr/bin/quillora");
        const QString root = folder.filePath(QStringLiteral("root"));
        AppController::settle(*defaults, root);
        controller = std::make_unique<AppController>(*defaults, std::move(parts), root);
        for (int i = 0; i < 100; ++i) controller->contexts().addProject();
        controller->setupCommands().prepareModel(false);
        spinUntil([&] { return controller->models().speech().ready(); }, 30000);
        controller->setupCommands().refreshPermissions();
    }
    ~Stack() { controller->quitCommands().shutdown(); }

    // One press, timed to the dictation model's begin returning; then the dictation is cancelled
    // and the controller left idle again.
    double press() {
        const auto begin = std::chrono::steady_clock::now();
        controller->dictationCommands().beginRecording();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        spinUntil([&] { return controller->dictationModel().session().state() != DictationState::starting; });
        controller->dictationCommands().cancel(DictationNote::Reason::Kind::cancelled);
        spinUntil([&] { return !controller->dictationModel().busy(); });
        controller->setupCommands().refreshPermissions();
        return ms;
    }
};

void BM_KeyPress(benchmark::State& state) {
    Stack stack;
    std::vector<double> plain;
    std::vector<double> flushed;
    for (auto _ : state) {
        plain.push_back(stack.press());
        // An edit just before the press leaves its save waiting.
        auto context = stack.controller->contexts().store().contexts.back();
        context.name = QStringLiteral("Edited %1").arg(flushed.size());
        stack.controller->contexts().update(context);
        flushed.push_back(stack.press());
    }
    state.counters["press_p50_ms"] = percentile(plain, 0.5);
    state.counters["press_p99_ms"] = percentile(plain, 0.99);
    state.counters["press_flush_ms"] = percentile(flushed, 0.5);
}
BENCHMARK(BM_KeyPress)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const test::PrivateDesktop desktop;
    if (!desktop.problem().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(desktop.problem()));
        return 1;
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
