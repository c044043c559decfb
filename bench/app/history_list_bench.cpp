// The Dictations page over a store of 50,000 dictations, drawn on a private X server: the page's
// first frame with rows, "Load more", and scrolling with every entry listed.
#include "../kit/large_history_store.h"
#include "app/pages/history/history_pages_fixture.h"
#include "app/pages/history/history_view_backend.h"
#include "support/xvfb_benchmarks.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Quillora_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_AppPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_PearlPlugin)

namespace quillora {
namespace {

using Clock = QElapsedTimer;

// Turns the loop until the window has shown a new frame; gives up after 5 s.
bool nextFrame(QQuickWindow& window) {
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    window.update();
    loop.exec();
    return true;
}

// One page in a window of its own.
struct Page {
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* root = nullptr;

    explicit Page(HistoryController& controller) {
        engine.addImportPath(QStringLiteral("qrc:/"));
        window.resize(1100, 720);
        window.show();
        nextFrame(window);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quillora/App/pages/history/HistoryView.qml")));
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&controller)},
             {QStringLiteral("kind"), QStringLiteral("dictation")}});
        root = qobject_cast<QQuickItem*>(made);
        if (!root) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::abort();
        }
        root->setParentItem(window.contentItem());
        root->setParent(&window);
        root->setSize(window.size());
    }
    [[nodiscard]] HistoryViewBackend* backend() const { return root->property("backend").value<HistoryViewBackend*>(); }
    [[nodiscard]] QQuickItem* list() const { return root->findChild<QQuickItem*>(QStringLiteral("historyList")); }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

test::PagesController& controller() {
    static test::PagesController made(bench::largeHistoryStore());
    return made;
}

void BM_HistoryListFirstFrame(benchmark::State& state) {
    test::PagesController& pages = controller();
    pages.historyModel()->setLimit(HistoryModel::pageSize);
    pages.historyModel()->refresh();
    std::vector<double> first, more;
    for (auto _ : state) {
        Clock clock;
        clock.start();
        Page page(pages);
        while (page.list() == nullptr || page.list()->property("count").toInt() == 0) nextFrame(page.window);
        nextFrame(page.window);
        first.push_back(double(clock.nsecsElapsed()) / 1e6);

        clock.restart();
        page.backend()->loadMore();
        nextFrame(page.window);
        more.push_back(double(clock.nsecsElapsed()) / 1e6);
        pages.historyModel()->setLimit(HistoryModel::pageSize);
        pages.historyModel()->refresh();
        state.SetIterationTime(first.back() / 1000);
    }
    state.counters["first_frame_ms"] = median(first);
    state.counters["load_more_ms"] = median(more);
}
BENCHMARK(BM_HistoryListFirstFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HistoryListScroll(benchmark::State& state) {
    test::PagesController& pages = controller();
    pages.historyModel()->setLimit(bench::largeHistoryCount);
    pages.historyModel()->refresh();
    std::vector<double> pageMs, frameMs;
    for (auto _ : state) {
        Page page(pages);
        QQuickItem* list = page.list();
        while (list->property("count").toInt() == 0) nextFrame(page.window);
        nextFrame(page.window);
        const double height = list->height();
        // One page down, next frame, ten times.
        for (int i = 0; i < 10; ++i) {
            Clock clock;
            clock.start();
            list->setProperty("contentY", list->property("contentY").toDouble() + height);
            nextFrame(page.window);
            pageMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        // 40 px a frame over five pages.
        const int steps = int(5 * height / 40);
        for (int i = 0; i < steps; ++i) {
            Clock clock;
            clock.start();
            list->setProperty("contentY", list->property("contentY").toDouble() + 40);
            nextFrame(page.window);
            frameMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        state.SetIterationTime(median(frameMs) / 1000);
    }
    state.counters["scroll_page_ms"] = median(pageMs);
    state.counters["scroll_frame_ms"] = median(frameMs);
    pages.historyModel()->setLimit(HistoryModel::pageSize);
    pages.historyModel()->refresh();
}
BENCHMARK(BM_HistoryListScroll)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillora

int main(int argc, char** argv) {
    quillora::test::pinTimeZone();
    return quillora::test::runBenchmarksOnPrivateServer<QGuiApplication>(argc, argv);
}
