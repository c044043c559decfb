// One dictation after another through the controller, on the tests' private X server, sound server
// and accessibility stack, with a scripted speech engine: `press_*` from the press to the
// microphone recording, `paste_*` from the release to the text pasted into the test application's
// field (as the dictation's own event reports it), `ended_*` from the release to the entry saved
// and the dictation over, and `save_*` one save of a changed entry in a history of a few hundred.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/capture/capture_model.h"
#include "app/controller/app_controller.h"
#include "app/flow/dictation_model.h"
#include "app/flow/dictation_services.h"
#include "app/pages/history/history_model.h"
#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/insertion/text_insertion.h"
#include "desktop/sound/audio_system.h"
#include "desktop/x11/x11_running_applications.h"
#include "foundation/defaults.h"
#include "foundation/event_log.h"
#include "kit/dictation/dictation_status.h"
#include "kit/history/history_store.h"
#include "kit/models/model_pins.h"
#include "languagemodel/language_model_service.h"
#include "speech/model_setup_model.h"
#include "speech/scripted_engine.h"
#include "speech/small_model.h"
#include "support/accessibility_fixture.h"
#include "support/bench_support.h"
#include "support/flow_seams.h"
#include "support/pulse_fixture.h"
#include "support/temp_folder.h"
#include "support/xvfb_fixture.h"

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
    QCoro::Task<Completion<void>> prepare(QString, QList<Exchange>, std::stop_token) override {
        co_return {};
    }
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override { return m_pins->pin(); }

private:
    static GPULease& lease() {
        static GPULease unused;
        return unused;
    }
    std::shared_ptr<ModelPins> m_pins = ModelPins::create();
};

struct Stack {
    test::AccessibilityTestApp& target;
    test::TempFolder folder;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    test::SmallModel speech{ModelSpec::speech()};
    std::shared_ptr<test::ScriptedEngine> engine = std::make_shared<test::ScriptedEngine>();
    test::FlowSeams seams;
    std::unique_ptr<AppController> controller;
    int takes = 0;

    Stack(test::AccessibilityFixture& desktop, test::AccessibilityTestApp& target) : target(target) {
        qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_DATA_DIRS", (desktop.dataHome() + QStringLiteral(":/usr/share")).toLocal8Bit());
        speech.install(AppPaths::support());
        engine->recognition.text = QStringLiteral("meet me at the station at noon");
        AppController::Parts parts;
        parts.models.root = AppPaths::support();
        parts.models.speech = std::make_unique<ModelSetupModel>(speech.files(AppPaths::support()), engine);
        parts.models.language = test::SmallModel(ModelSpec::language()).files(AppPaths::support());
        parts.models.armenian = test::SmallModel(ModelSpec::armenianAdapter()).files(AppPaths::support());
        parts.models.languageService = std::make_shared<IdleLanguageService>();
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
        parts.shortcut =
            ShortcutSettings::Services{QString(), [] { return true; },
                                       std::make_shared<X11RunningApplications>(QString()), UptimeClock()};
        parts.windows = std::make_shared<SystemWindowReader>();
        parts.apps = std::make_shared<RunningApps>();
        parts.announcer = seams.announcer;
        parts.autostartFolder = folder.filePath(QStringLiteral("autostart"));
        parts.program = QStringLiteral("/usr/bin/quillora");
        const QString root = folder.filePath(QStringLiteral("root"));
        AppController::settle(*defaults, root);
        controller = std::make_unique<AppController>(*defaults, std::move(parts), root);
        controller->startServices();
        spinUntil([&] { return !controller->captureModel().microphones().empty(); }, 20000);
        controller->prepareModel(false);
        spinUntil([&] { return controller->models().speech().ready(); }, 30000);
        controller->refreshPermissions();
        target.setText("line", QString());
        target.focus("line");
    }
    ~Stack() { controller->shutdown(); }

    // The newest "dictation" event's paste time, read once the log has written it.
    [[nodiscard]] double lastPasteMs() const {
        controller->events().flush();
        QFile file(controller->events().file());
        double pasteMs = -1;
        if (!file.open(QIODevice::ReadOnly)) return pasteMs;
        while (!file.atEnd()) {
            const QJsonObject record = QJsonDocument::fromJson(file.readLine()).object();
            if (record.value(QStringLiteral("event")).toString() == u"dictation")
                pasteMs = record.value(QStringLiteral("pasteMs")).toDouble(-1);
        }
        return pasteMs;
    }

    struct Times {
        double press = 0;
        double paste = 0;
        double ended = 0;
    };
    // One dictation of half a second; false when it did not end pasted.
    bool dictate(Times& times) {
        DictationModel& dictation = controller->dictationModel();
        // A text of its own each time: one that repeats what was just said may be dropped as an echo.
        engine->recognition.text = QStringLiteral("meet me at the station at noon, take %1").arg(++takes);
        const auto pressed = Clock::now();
        controller->beginRecording();
        if (!spinUntil([&] { return dictation.session().state() == DictationState::recording; }, 20000))
            return false;
        times.press = since(pressed);
        const QUuid id = *dictation.session().id();
        if (!spinUntil([&] { return controller->captureModel().recordedSeconds() >= 0.5; }, 20000)) return false;
        const auto released = Clock::now();
        dictation.finish();
        HistoryStore* store = controller->historyModel().store();
        std::optional<DictationStatus> end;
        if (!spinUntil([&] {
                if (dictation.busy()) return false;
                const auto entry = store->entry(id);
                if (entry && *entry && !DictationStatuses::inProgress((*entry)->state()))
                    end = (*entry)->state();
                return end.has_value();
            }, 20000))
            return false;
        times.ended = since(released);
        if (end != DictationStatus::pasteSent) return false;
        times.paste = lastPasteMs();
        spinUntil([&] { return !controller->textInsertion().isRestoring(); }, 20000);
        return times.paste >= 0;
    }
};

std::unique_ptr<test::AccessibilityFixture> accessibility;
std::unique_ptr<test::PulseFixture> sound;

void BM_Dictation(benchmark::State& state) {
    test::AccessibilityTestApp target(*accessibility);
    if (!target.isRunning()) {
        state.SkipWithError("the test application did not start");
        return;
    }
    Stack stack(*accessibility, target);
    // Speech all along, for longer than the dictations take.
    const auto sentence = test::PulseFixture::speech(QStringLiteral("Meet me at the station at noon."));
    std::vector<std::int16_t> speech;
    while (!sentence.empty() && double(speech.size()) / test::PulseFixture::speechRate < 300)
        speech.insert(speech.end(), sentence.begin(), sentence.end());
    auto feeding = sound->feed(std::move(speech));
    std::vector<double> press, paste, ended;
    for (auto _ : state) {
        Stack::Times times;
        if (!stack.dictate(times)) {
            state.SkipWithError(
                stack.controller->dictationModel().presenter().message().toStdString().c_str());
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

}  // namespace

int main(int argc, char** argv) {
    test::XvfbFixture server;
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("AT_SPI_BUS_ADDRESS");
    QString problem;
    sound = test::PulseFixture::start(&problem);
    if (!sound) {
        std::fprintf(stderr, "the sound server did not start: %s\n", qPrintable(problem));
        return 1;
    }
    QApplication app(argc, argv);
    accessibility = std::make_unique<test::AccessibilityFixture>();
    if (!accessibility->isRunning()) {
        std::fprintf(stderr, "the accessibility stack did not start\n");
        return 1;
    }
    AccessibilityBus::setShared(std::make_shared<AccessibilityBus>(accessibility->sessionBusAddress()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AccessibilityBus::setShared(nullptr);
    accessibility.reset();
    sound.reset();
    return 0;
}
