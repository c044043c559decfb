// The paste path on the tests' private X server, accessibility bus and test application: from an
// insert of 200 characters to the field showing them, and a bounded read around a span in a field
// of a million characters.

#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/insertion/system_accessibility_focus.h"
#include "desktop/insertion/text_insertion.h"
#include "support/accessibility_fixture.h"
#include "support/async_test.h"
#include "support/bench_support.h"
#include "support/xvfb_fixture.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace quillora;
using Clock = std::chrono::steady_clock;
using test::percentile;
using test::spinUntil;

struct Stack {
    test::AccessibilityFixture fixture;
    std::shared_ptr<AccessibilityBus> bus;
    std::unique_ptr<test::AccessibilityTestApp> app;
    std::shared_ptr<InsertionFields> fields;

    Stack() {
        if (!fixture.isRunning()) return;
        bus = std::make_shared<AccessibilityBus>(fixture.sessionBusAddress());
        AccessibilityBus::setShared(bus);
        app = std::make_unique<test::AccessibilityTestApp>(fixture);
        fields = std::make_shared<InsertionFields>(std::make_shared<SystemAccessibilityFocus>(bus));
    }
    ~Stack() { AccessibilityBus::setShared(nullptr); }
    [[nodiscard]] bool ready() const { return app && app->isRunning() && bus->isTrusted(); }

    std::optional<InsertionTarget> capture(const QByteArray& widget, const QString& text, int caret) {
        app->setText(widget, text);
        app->focus(widget);
        app->select(widget, caret, 0);
        std::optional<InsertionTarget> target;
        spinUntil([&] {
            const auto captured = fields->captureNow();
            if (captured && captured->selection == TextRange{caret, 0}) target = *captured;
            return target.has_value();
        });
        return target;
    }
};

// Made on first use, stopped before the application goes.
std::unique_ptr<Stack> g_stack;
Stack& stack() {
    if (!g_stack) g_stack = std::make_unique<Stack>();
    return *g_stack;
}

void TextInsertion(benchmark::State& state) {
    auto& s = stack();
    if (!s.ready()) {
        state.SkipWithError("the accessibility stack did not start");
        return;
    }
    auto environment = PasteEnvironment::system();
    environment.fields = s.fields;
    environment.trusted = [bus = s.bus] { return bus->isTrusted(); };
    environment.confirmation.settle = 0.05;
    quillora::TextInsertion engine(environment);
    const QString text = QString(200, u'x');
    std::vector<double> samples;
    for (auto _ : state) {
        const auto target = s.capture("line", QStringLiteral("x"), 0);
        if (!target) {
            state.SkipWithError("no field captured");
            break;
        }
        const auto before = s.fields->stateNow(*target);
        const auto expected = (before && before->length ? *before->length : 0) + 200;
        const auto started = Clock::now();
        std::optional<InsertionOutcome> outcome;
        test::runTask(engine.insert(text, *target, std::nullopt, [] { return true; }), outcome);
        // Polled every 5 ms on the fields' own thread, as the confirmation reads: this thread serves
        // the clipboard the application is fetching, and a read blocking it would hold that fetch
        // up until the read's time-out.
        QElapsedTimer poll;
        poll.start();
        const bool shown = outcome == InsertionOutcome::pasteSent() && spinUntil([&] {
                               if (poll.elapsed() < 5) return false;
                               poll.restart();
                               std::optional<std::optional<FieldState>> now;
                               test::runTask(s.fields->state(*target), now);
                               return now && *now && (*now)->length == expected;
                           });
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (!shown) {
            state.SkipWithError("the paste did not arrive");
            break;
        }
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
        spinUntil([&] { return !engine.isRestoring(); }, 15000);
    }
    if (samples.empty()) return;
    state.counters["paste_to_text_ms"] = percentile(samples, 0.5) * 1e3;
    state.counters["paste_to_text_p99_ms"] = percentile(samples, 0.99) * 1e3;
}
BENCHMARK(TextInsertion)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void InsertionFields(benchmark::State& state) {
    auto& s = stack();
    if (!s.ready()) {
        state.SkipWithError("the accessibility stack did not start");
        return;
    }
    // Lines of a hundred characters, as a long document has, a million in all.
    QString document;
    document.reserve(1'000'000);
    for (int line = 0; line < 10'000; ++line) document += QString(99, u'a') + u'\n';
    const auto target = s.capture("area", document, 500'000);
    if (!target) {
        state.SkipWithError("no field captured");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        const auto started = Clock::now();
        const auto text = s.fields->textNow(*target, 500'000, 200, 400);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (!text || text->size() != 1000) {
            state.SkipWithError("the stretch around the span was not read");
            break;
        }
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    if (samples.empty()) return;
    state.counters["bounded_read_ms"] = percentile(samples, 0.5) * 1e3;
}
BENCHMARK(InsertionFields)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

// A private X server first, so the clipboard and the synthetic keys are real X11 ones.
int main(int argc, char** argv) {
    quillora::test::XvfbFixture server;
    if (!server.isRunning()) return 1;
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("AT_SPI_BUS_ADDRESS");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_stack.reset();
    return 0;
}
