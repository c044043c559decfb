// One dictation after another through the controller, on the tests' private X server, sound server
// and accessibility stack.
//
// `BM_FirstPress`: `first_press_to_recording_ms`, the slowest of the first presses of freshly started
// controllers (the process's first among them), from the press to the microphone recording, after
// the controller reported itself ready as the application does; its goal is 150 ms.
//
// `BM_FirstDictationInAFreshProcess`: `first_lost_ms`, the speech the first dictation of a freshly
// launched application loses, from the key press to the first stored sample, the most of five
// launches, each a process of its own with the shell's indicator as the application has it; its
// goal is 50 ms. On 15 shared cores (AVX2, load average about 30): 303 ms (p50 238 ms) while the
// indicator was built at the first press and the microphone started only at the main thread's next
// turn, 24 ms (p50 19 ms) with the indicator built at launch and the microphone started as soon as
// it is open.
//
// `BM_Dictation`, with a scripted speech engine and half-second dictations: `press_*` from the press
// to the microphone recording, `paste_*` from the release to the text pasted into the test
// application's field (as the dictation's own event reports it), `ended_*` from the release to the
// entry saved and the dictation over, and `save_*` one save of a changed entry in a history of a
// few hundred.
//
// `releaseToPaste`, 5 s and 30 s of espeak-ng speech through the real speech engine over the
// full-size synthetic Qwen3-ASR-1.7B and the language-model cleanup over the full-size synthetic
// 4-bit Qwen3-4B, both kept loaded: `release_to_paste_ms` (the event's "pasteMs"),
// `recognition_ms` ("transcribeSeconds"), `cleanup_ms` ("cleanupSeconds"), `paste_ms` (from the
// dictation moving to inserting until the paste was sent) and `flow_ms`, the rest: capture stop,
// the preview's wind-down, the hint wait, the model wait, saves and the event; its goal is 500 ms.
// With the second argument 0 the cleanup is off: speech only, from the release to the paste.
// Figures for 5/0 (8 shared cores, load average 9 to 15, medians of four alternating runs): 5.76 s
// before finished chunks were convolved while recording, 5.27 s with that, 4.09 s once a preview
// stopped before its prefill gives the model up at once (flow 1.6 s → 0.08 s; recognition 4.26 s →
// 3.77 s).
// With the third argument 1 the release waits for a live preview's prefill under way, which the
// release's stop now ends between layers; `flow_max_ms` is the slowest repetition's flow.
// Random weights never end a reply, so the cleanup runs to its deadline and keeps the transcript.
// The minute with cleanup runs as a user's trial does, with the shell's tray and indicator drawing,
// into the test application or into Debian's mousepad, a GTK text view found through its own
// accessibility bridge. On 7 shared cores (load average 8 to 15), ten runs into mousepad: paste 15
// to 46 s after the release (recognition 8 to 39 s), the cleanup 6.4 s to its deadline; one into
// the test application: 19 s.
#include "../languagemodel/synthetic_language_model.h"
#include "../speech/synthetic_speech_model.h"
#include "app/capture/capture_model.h"
#include "app/controller/app_controller.h"
#include "app/controller/app_controller_shell.h"
#include "app/controller/dictation_commands.h"
#include "app/controller/quit_commands.h"
#include "app/controller/setup_commands.h"
#include "app/flow/dictation_model.h"
#include "app/flow/dictation_services.h"
#include "app/models/history_model.h"
#include "app/shell/app_delegate.h"
#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/insertion/text_insertion.h"
#include "desktop/sound/audio_system.h"
#include "desktop/x11/x11_running_applications.h"
#include "foundation/defaults.h"
#include "foundation/event_log.h"
#include "kit/cleanup/cleanup_prompt.h"
#include "kit/cleanup/cleanup_strategy.h"
#include "kit/dictation/dictation_status.h"
#include "kit/dictation/grants.h"
#include "kit/history/history_store.h"
#include "kit/models/model_pins.h"
#include "languagemodel/language_model_service.h"
#include "speech/model_setup_model.h"
#include "speech/qwen_engine.h"
#include "speech/scripted_engine.h"
#include "speech/small_model.h"
#include "support/accessibility_fixture.h"
#include "support/bench_support.h"
#include "support/event_records.h"
#include "support/flow_seams.h"
#include "support/private_desktop.h"
#include "support/temp_folder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

Q_IMPORT_QML_PLUGIN(Quillora_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_AppPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_PearlPlugin)

namespace {

using namespace quillora;
using Clock = std::chrono::steady_clock;
using test::percentile;
using test::spinUntil;

double since(Clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// The language-model service without a model, as a machine without the language model has it.
class IdleLanguageService final : public LanguageModelService {
public:
    IdleLanguageService() : LanguageModelService(lease()) {}
    [[nodiscard]] bool isLoaded() const override { return false; }
    [[nodiscard]] bool inUse() const override { return false; }
    bool unload() override { return false; }
    void clearCaches() override {}
    QCoro::Task<void> configure(std::optional<QString>, std::optional<std::chrono::seconds>, Check) override {
        co_return;
    }
    QCoro::Task<Completion<void>> prepare(QString, QList<Exchange>, std::stop_token) override { co_return {}; }
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override { return m_pins->pin(); }

private:
    static GPULease& lease() {
        static GPULease unused;
        return unused;
    }
    std::shared_ptr<ModelPins> m_pins = ModelPins::create();
};

// The engines a stack dictates with: scripted speech and no language model, or the full-size
// synthetic models on the process's GPU lease with the language-model cleanup.
struct Engines {
    std::shared_ptr<SpeechEngine> speech;
    std::shared_ptr<LanguageModelService> language;
    bool fullSize = false;
    // The language-model cleanup; without it the transcript is pasted as recognized.
    bool cleanup = true;
    std::shared_ptr<SyntheticSpeechModel> recognizer;
};

Engines fullSizeEngines(const QString& scratch, bool cleanup = true) {
    Engines engines;
    engines.fullSize = true;
    engines.cleanup = cleanup;
    QwenEngine::Options speech;
    const std::shared_ptr<SyntheticSpeechModel> recognizer = syntheticModel();
    engines.recognizer = recognizer;
    speech.loader = [recognizer](const QString&) -> std::expected<std::shared_ptr<SpeechModel>, SpeechError> {
        return recognizer;
    };
    speech.readAhead = [](const QString&, std::stop_token) { return ModelResult<void>{}; };
    engines.speech = std::make_shared<QwenEngine>(GPULease::shared(), speech);
    if (!cleanup) return engines;
    LanguageModelService::Options language;
    const std::shared_ptr<ml::Qwen3Model> decoder = fullSizeModel();
    const Tokenizer* tokenizer = &instructTokenizer(scratch);
    language.loader = [decoder, tokenizer](const QString&) -> std::expected<std::shared_ptr<LanguageModel>, QString> {
        return std::make_shared<Qwen3LanguageModel>(decoder, *tokenizer);
    };
    language.readAhead = [](const QString&, std::stop_token) { return ModelResult<void>(); };
    engines.language = std::make_shared<LanguageModelService>(GPULease::shared(), language);
    return engines;
}

struct Stack {
    test::AccessibilityTestApp& target;
    test::TempFolder folder;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    test::SmallModel speech{ModelSpec::speech()};
    test::SmallModel language{ModelSpec::language()};
    std::shared_ptr<test::ScriptedEngine> engine = std::make_shared<test::ScriptedEngine>();
    test::FlowSeams seams;
    std::unique_ptr<AppController> controller;
    int takes = 0;
    bool fullSize = false;
    bool cleanup = true;

    // Scripted speech unless `engines` name others; false in `ready` when the models never got ready.
    Stack(test::AccessibilityFixture& desktop, test::AccessibilityTestApp& target, bool& ready, Engines engines = {})
        : target(target), fullSize(engines.fullSize), cleanup(engines.cleanup) {
        qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_DATA_DIRS", (desktop.dataHome() + QStringLiteral(":/usr/share")).toLocal8Bit());
        speech.install(AppPaths::support());
        engine->recognition.text = QStringLiteral("meet me at the station at noon");
        AppController::Parts parts;
        parts.models.root = AppPaths::support();
        parts.models.speech = std::make_unique<ModelSetupModel>(
            speech.files(AppPaths::support()),
            engines.speech ? engines.speech : std::static_pointer_cast<SpeechEngine>(engine));
        if (fullSize) language.install(AppPaths::support());
        parts.models.language = language.files(AppPaths::support());
        parts.models.armenian = test::SmallModel(ModelSpec::armenianAdapter()).files(AppPaths::support());
        parts.models.languageService = engines.language ? engines.language : std::make_shared<IdleLanguageService>();
        // As the application has them, for the model kept loaded.
        parts.models.cleanupSystemPrompt = [](const Defaults& stored) {
            return CleanupPrompt::system(CleanupPrompt::instructions(stored), {});
        };
        parts.models.cleanupExamples = CleanupPrompt::examples({});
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
        parts.windows = std::make_shared<SystemWindowReader>();
        parts.apps = std::make_shared<RunningApps>();
        parts.announcer = seams.announcer;
        parts.autostartFolder = folder.filePath(QStringLiteral("autostart"));
        parts.program = QStringLiteral("/usr/bin/quillora");
        const QString root = folder.filePath(QStringLiteral("root"));
        AppController::settle(*defaults, root);
        if (fullSize && !cleanup) defaults->set(CleanupStrategies::key, QStringLiteral("off"));
        if (fullSize && cleanup) {
            // The language-model cleanup, with the model kept loaded as a frequent dictator has it.
            defaults->set(CleanupStrategies::key, QStringLiteral("localModel"));
            Grants grants(*defaults);
            grants.set(Grant::languageModel, true);
            grants.set(Grant::keepLanguageModelLoaded, true);
            grants.save(*defaults);
        }
        controller = std::make_unique<AppController>(*defaults, std::move(parts), root);
        controller->startServices();
        // The full-size models take minutes to warm up on a loaded machine.
        const int wait = fullSize ? 900000 : 30000;
        ready = spinUntil([&] { return !controller->captureModel().microphones().empty(); }, 20000);
        controller->setupCommands().prepareModel(false);
        ready = ready && spinUntil([&] { return controller->models().speech().ready(); }, wait);
        controller->setupCommands().refreshPermissions();
        if (fullSize && cleanup) {
            const auto& service = controller->models().languageService();
            ready = ready && spinUntil([&] { return service->isLoaded() && !service->inUse(); }, wait);
        }
        target.setText("line", QString());
        target.focus("line");
    }
    ~Stack() { controller->quitCommands().shutdown(); }

    // The newest "dictation" event, read once the log has written it; empty when there is none.
    [[nodiscard]] QJsonObject lastEvent() const {
        const QList<QJsonObject> records = test::eventRecords(controller->events(), QStringLiteral("dictation"));
        return records.isEmpty() ? QJsonObject() : records.last();
    }

    struct Times {
        double press = 0;
        double paste = 0;
        double ended = 0;
        // Between the dictation moving to inserting and the release.
        double inserting = -1;
    };
    // One dictation of `seconds` of audio, released once `release` holds after that; false when it
    // did not end pasted.
    bool dictate(Times& times, double seconds = 0.5, const std::function<bool()>& release = {}) {
        DictationModel& dictation = controller->dictationModel();
        // A text of its own each time: one that repeats what was just said may be dropped as an echo.
        engine->recognition.text = QStringLiteral("meet me at the station at noon, take %1").arg(++takes);
        std::optional<Clock::time_point> inserting;
        const std::unique_ptr<QObject> watch = std::make_unique<QObject>();
        QObject::connect(&dictation, &DictationModel::sessionChanged, watch.get(), [&] {
            if (!inserting && dictation.session().state() == DictationState::inserting) inserting = Clock::now();
        });
        const int wait = fullSize ? 900000 : 20000;
        const auto pressed = Clock::now();
        controller->dictationCommands().beginRecording();
        if (!spinUntil([&] { return dictation.session().state() == DictationState::recording; }, 20000)) return false;
        times.press = since(pressed);
        const QUuid id = *dictation.session().id();
        if (!spinUntil([&] { return controller->captureModel().recordedSeconds() >= seconds; },
                       int(seconds * 1000) + 20000))
            return false;
        if (release && !spinUntil(release, 120000)) return false;
        const auto released = Clock::now();
        dictation.finish();
        HistoryStore* store = controller->historyModel().store();
        std::optional<DictationStatus> end;
        const bool over = spinUntil(
            [&] {
                if (dictation.busy()) return false;
                const auto entry = store->entry(id);
                if (entry && *entry && !DictationStatuses::inProgress((*entry)->state())) end = (*entry)->state();
                return end.has_value();
            },
            wait);
        if (!over) return false;
        times.ended = since(released);
        if (inserting) times.inserting = std::chrono::duration<double, std::milli>(*inserting - released).count();
        if (end != DictationStatus::pasteSent) return false;
        times.paste = lastEvent().value(QStringLiteral("pasteMs")).toDouble(-1);
        spinUntil([&] { return !controller->textInsertion().isRestoring(); }, 20000);
        return times.paste >= 0;
    }
};

// espeak-ng speech repeated for `seconds`.
std::vector<std::int16_t> speechFor(double seconds) {
    const auto sentence = test::PulseFixture::speech(QStringLiteral("Meet me at the station at noon."));
    std::vector<std::int16_t> speech;
    const auto length = std::size_t(seconds * test::PulseFixture::speechRate);
    while (!sentence.empty() && speech.size() < length) speech.insert(speech.end(), sentence.begin(), sentence.end());
    speech.resize(std::min(speech.size(), length));
    return speech;
}

std::unique_ptr<test::AccessibilityFixture> accessibility;
test::PulseFixture* sound = nullptr;

void BM_FirstPress(benchmark::State& state) {
    test::AccessibilityTestApp target(*accessibility);
    if (!target.isRunning()) {
        state.SkipWithError("the test application did not start");
        return;
    }
    auto feeding = sound->feed(speechFor(300));
    std::vector<double> first;
    for (auto _ : state) {
        bool ready = false;
        Stack stack(*accessibility, target, ready);
        if (!ready) {
            state.SkipWithError("the speech model did not get ready");
            return;
        }
        Stack::Times times;
        if (!stack.dictate(times)) {
            state.SkipWithError(stack.controller->dictationModel().presenter().message().toStdString().c_str());
            return;
        }
        first.push_back(times.press);
    }
    state.counters["first_press_to_recording_ms"] = *std::max_element(first.begin(), first.end());
    state.counters["first_press_p50_ms"] = percentile(first, 0.5);
}
// Before the others, so that the process is as cold as a launched application.
BENCHMARK(BM_FirstPress)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The speech a dictation of `seconds` loses, in milliseconds: the time the key was held less the
// audio stored, on a source that makes sound in real time as a microphone does (a pipe source would
// hand over its backlog at the start); -1 when the dictation did not end pasted.
double lostSpeech(Stack& stack, double seconds) {
    DictationModel& dictation = stack.controller->dictationModel();
    stack.engine->recognition.text = QStringLiteral("meet me at the station at noon, take %1").arg(++stack.takes);
    const auto pressed = Clock::now();
    stack.controller->dictationCommands().beginRecording();
    if (!spinUntil([&] { return stack.controller->captureModel().recordedSeconds() >= seconds; },
                   int(seconds * 1000) + 20000))
        return -1;
    const double held = since(pressed);
    const std::optional<QUuid> id = dictation.session().id();
    dictation.finish();
    HistoryStore* store = stack.controller->historyModel().store();
    std::optional<double> stored;
    const bool over = spinUntil(
        [&] {
            if (dictation.busy() || !id) return false;
            const auto entry = store->entry(*id);
            if (entry && *entry && !DictationStatuses::inProgress((*entry)->state())) stored = (*entry)->duration();
            return stored.has_value();
        },
        20000);
    spinUntil([&] { return !stack.controller->textInsertion().isRestoring(); }, 20000);
    return over ? held - *stored * 1000 : -1;
}

// Run alone in a child process by `BM_FirstDictationInAFreshProcess`: the first dictation of a
// freshly started application, and the one after it.
void freshProcessDictations(benchmark::State& state) {
    test::AccessibilityTestApp target(*accessibility);
    if (!target.isRunning() || !sound->pactl({"set-default-source", test::PulseFixture::quietSource})) {
        state.SkipWithError("the test application or the quiet microphone did not start");
        return;
    }
    for (auto _ : state) {
        bool ready = false;
        Stack stack(*accessibility, target, ready);
        if (!ready) {
            state.SkipWithError("the speech model did not get ready");
            return;
        }
        // The shell as the application has it, so that the press shows the indicator.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        AppDelegate delegate(shellParts(*stack.controller), engine);
        delegate.launch(nullptr);
        // A user presses once the tray is up, not within its first moment.
        spinUntil([] { return false; }, 1000);
        target.focus("line");
        const double first = lostSpeech(stack, 2.0);
        const double second = lostSpeech(stack, 2.0);
        if (first < 0 || second < 0) {
            state.SkipWithError("a dictation did not end");
            return;
        }
        state.counters["first_lost_ms"] = first;
        state.counters["second_lost_ms"] = second;
    }
}
constexpr const char* freshProcess = "QUILLORA_BENCH_FRESH_PROCESS";

// Each launch is this program again, with its own desktop and sound server; `second_lost_ms` is the
// dictation after the first. The loss counts the release's tail too, which is a few milliseconds.
void BM_FirstDictationInAFreshProcess(benchmark::State& state) {
    std::vector<double> first, second;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(freshProcess), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--benchmark_filter=^freshProcessDictations/"), QStringLiteral("--benchmark_format=json")});
        if (!child.waitForFinished(180000) || child.exitCode() != 0) {
            state.SkipWithError("the fresh process did not finish");
            return;
        }
        const QJsonArray runs =
            QJsonDocument::fromJson(child.readAllStandardOutput()).object().value("benchmarks").toArray();
        const QJsonObject run = runs.isEmpty() ? QJsonObject() : runs.first().toObject();
        if (!run.contains(QStringLiteral("first_lost_ms"))) {
            state.SkipWithError(
                run.value(QStringLiteral("error_message")).toString("no figures").toStdString().c_str());
            return;
        }
        first.push_back(run.value(QStringLiteral("first_lost_ms")).toDouble());
        second.push_back(run.value(QStringLiteral("second_lost_ms")).toDouble());
    }
    state.counters["first_lost_ms"] = *std::max_element(first.begin(), first.end());
    state.counters["first_lost_p50_ms"] = percentile(first, 0.5);
    state.counters["second_lost_ms"] = *std::max_element(second.begin(), second.end());
}
BENCHMARK(BM_FirstDictationInAFreshProcess)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Dictation(benchmark::State& state) {
    test::AccessibilityTestApp target(*accessibility);
    if (!target.isRunning()) {
        state.SkipWithError("the test application did not start");
        return;
    }
    bool ready = false;
    Stack stack(*accessibility, target, ready);
    if (!ready) {
        state.SkipWithError("the speech model did not get ready");
        return;
    }
    // Speech all along, for longer than the dictations take.
    auto feeding = sound->feed(speechFor(300));
    std::vector<double> press, paste, ended;
    for (auto _ : state) {
        Stack::Times times;
        if (!stack.dictate(times)) {
            state.SkipWithError(stack.controller->dictationModel().presenter().message().toStdString().c_str());
            return;
        }
        press.push_back(times.press);
        paste.push_back(times.paste);
        ended.push_back(times.ended);
    }
    state.counters["press_p50_ms"] = percentile(press, 0.5);
    state.counters["press_p99_ms"] = percentile(press, 0.99);
    state.counters["paste_p50_ms"] = percentile(paste, 0.5);
    state.counters["paste_p99_ms"] = percentile(paste, 0.99);
    state.counters["ended_p50_ms"] = percentile(ended, 0.5);
    state.counters["ended_p99_ms"] = percentile(ended, 0.99);

    // A save of one changed entry, as the end of a dictation makes it, in a history of a few hundred.
    HistoryStore* store = stack.controller->historyModel().store();
    for (int n = 0; n < 300; ++n) {
        auto created = store->create(QUuid::createUuid(), HistoryKind::dictation);
        if (!created) break;
        (*created)->setTranscript(QStringLiteral("An earlier dictation, number %1.").arg(n));
        (*created)->setState(DictationStatus::pasteSent);
    }
    (void)store->save();
    auto latest = store->latestTranscribed();
    std::vector<double> saves;
    for (int n = 0; latest && *latest && n < 100; ++n) {
        (*latest)->setTranscript(QStringLiteral("meet me at the station at noon, take %1").arg(n));
        const auto begin = Clock::now();
        (void)store->save();
        saves.push_back(since(begin));
    }
    state.counters["save_p50_ms"] = percentile(saves, 0.5);
    state.counters["save_p99_ms"] = percentile(saves, 0.99);
}
BENCHMARK(BM_Dictation)->Iterations(40)->Unit(benchmark::kMillisecond);

// Debian's mousepad, a GTK application, on the private desktop; `window` stays 0 when it never
// showed one.
struct Mousepad {
    QProcess process;
    xcb_window_t window = 0;

    explicit Mousepad(test::AccessibilityFixture& desktop) {
        process.setEnvironment(desktop.environment() << QStringLiteral("GSETTINGS_BACKEND=memory"));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("mousepad"), {QStringLiteral("--disable-server")});
        if (!process.waitForStarted(10000)) return;
        spinUntil(
            [&] {
                QProcess search;
                search.setEnvironment(desktop.environment());
                search.start(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                              QString::number(process.processId())});
                search.waitForFinished(5000);
                const QList<QByteArray> found = search.readAllStandardOutput().trimmed().split('\n');
                window = found.isEmpty() ? 0 : xcb_window_t(found.last().toUInt());
                return window != 0;
            },
            30000);
    }
    ~Mousepad() {
        process.kill();
        process.waitForFinished(5000);
    }
};

void releaseToPaste(benchmark::State& state) {
    const double seconds = double(state.range(0));
    // Released while a preview's prefill runs, however long after `seconds` that comes.
    const bool inPrefill = state.range(2) != 0;
    const bool shell = state.range(3) != 0;
    const bool gtkTarget = state.range(4) != 0;
    test::AccessibilityTestApp target(*accessibility);
    if (!target.isRunning()) {
        state.SkipWithError("the test application did not start");
        return;
    }
    QTemporaryDir scratch;
    bool ready = false;
    Engines engines = fullSizeEngines(scratch.path(), state.range(1) != 0);
    const std::shared_ptr<SyntheticSpeechModel> recognizer = engines.recognizer;
    Stack stack(*accessibility, target, ready, std::move(engines));
    if (!ready) {
        state.SkipWithError("the full-size models did not get ready");
        return;
    }
    // The shell as the application has it: the tray and the indicator's orb drawing while it records.
    QQmlEngine engine;
    std::unique_ptr<AppDelegate> delegate;
    if (shell) {
        engine.addImportPath(QStringLiteral("qrc:/"));
        delegate = std::make_unique<AppDelegate>(shellParts(*stack.controller), engine);
        delegate->launch(nullptr);
        // The launch checks the speech model again; a press waits for that as a user does.
        if (!spinUntil([&] { return !stack.controller->otherWork() && stack.controller->models().speech().ready(); },
                       900000)) {
            state.SkipWithError("the launched shell never settled");
            return;
        }
        target.focus("line");
    }
    std::optional<Mousepad> mousepad;
    if (gtkTarget) {
        mousepad.emplace(*accessibility);
        if (!mousepad->window) {
            state.SkipWithError("mousepad showed no window");
            return;
        }
        accessibility->activate(mousepad->window);
    }
    std::function<bool()> release;
    if (inPrefill) release = [&] { return recognizer->prefilling() > 0; };
    std::vector<double> total, recognition, cleanup, paste, flow, modelWait;
    for (auto _ : state) {
        // Speech from the press to the release; no more, because the sound server stops reading the
        // pipe once the microphone is off and a feed with more left would never end. A release
        // that waits for a prefill needs more, and its feed is dropped after.
        auto feeding = sound->feed(speechFor(inPrefill ? seconds + 10 : seconds));
        Stack::Times times;
        if (!stack.dictate(times, seconds, release) || times.inserting < 0) {
            state.SkipWithError(stack.controller->dictationModel().presenter().message().toStdString().c_str());
            return;
        }
        const QJsonObject event = stack.lastEvent();
        const double recognized = event.value(QStringLiteral("transcribeSeconds")).toDouble() * 1000;
        const double cleaned = event.value(QStringLiteral("cleanupSeconds")).toDouble() * 1000;
        const double pasted = times.paste - times.inserting;
        total.push_back(times.paste);
        recognition.push_back(recognized);
        cleanup.push_back(cleaned);
        paste.push_back(pasted);
        flow.push_back(times.paste - recognized - cleaned - pasted);
        modelWait.push_back(event.value(QStringLiteral("loadWaitSeconds")).toDouble() * 1000);
    }
    state.counters["release_to_paste_ms"] = percentile(total, 0.5);
    state.counters["recognition_ms"] = percentile(recognition, 0.5);
    state.counters["cleanup_ms"] = percentile(cleanup, 0.5);
    state.counters["paste_ms"] = percentile(paste, 0.5);
    state.counters["flow_ms"] = percentile(flow, 0.5);
    state.counters["flow_max_ms"] = *std::max_element(flow.begin(), flow.end());
    // The share of the flow spent waiting for the speech model.
    state.counters["model_wait_ms"] = percentile(modelWait, 0.5);
}
// Args: seconds of speech, cleanup (1) or the transcript as recognized (0), released at once (0)
// or inside a preview's prefill (1), without (0) or with (1) the shell's tray and indicator, and
// into the test application (0) or mousepad (1).
BENCHMARK(releaseToPaste)
    ->Args({5, 1, 0, 0, 0})
    ->Args({30, 1, 0, 0, 0})
    ->Args({5, 0, 0, 0, 0})
    ->Args({5, 0, 1, 0, 0})
    ->Args({60, 1, 0, 1, 0})
    ->Args({60, 1, 0, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const test::PrivateDesktop desktop;
    if (!desktop.problem().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(desktop.problem()));
        return 1;
    }
    sound = desktop.sound();
    QApplication app(argc, argv);
    accessibility = std::make_unique<test::AccessibilityFixture>();
    if (!accessibility->isRunning()) {
        std::fprintf(stderr, "the accessibility stack did not start\n");
        return 1;
    }
    AccessibilityBus::setShared(std::make_shared<AccessibilityBus>(accessibility->sessionBusAddress()));
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIsSet(freshProcess))
        benchmark::RegisterBenchmark("freshProcessDictations", &freshProcessDictations)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AccessibilityBus::setShared(nullptr);
    accessibility.reset();
    return 0;
}
