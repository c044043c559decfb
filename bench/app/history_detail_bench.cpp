// Opening one large entry in the history detail, drawn on a private X server: from choosing the
// entry to the first frame that shows it, for long dictations as text and as cleanup changes, and
// a long recording of timed lines.
#include "app/pages/history/history_pages_fixture.h"
#include "support/xvfb_benchmarks.h"

#include <QElapsedTimer>
#include <QEventLoop>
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
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(Quillora_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_AppPlugin)
Q_IMPORT_QML_PLUGIN(Quillora_PearlPlugin)

namespace quillora {
namespace {

// Turns the loop until the window has shown a new frame; gives up after 120 s.
void nextFrame(QQuickWindow& window) {
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    window.update();
    loop.exec();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// About `bytes` of dictated words in sentences, one paragraph, as a long dictation is.
QString words(qsizetype bytes, int seed) {
    static const QStringList vocabulary = {
        QStringLiteral("the"),    QStringLiteral("meeting"),  QStringLiteral("budget"),  QStringLiteral("we"),
        QStringLiteral("should"), QStringLiteral("review"),   QStringLiteral("numbers"), QStringLiteral("before"),
        QStringLiteral("Friday"), QStringLiteral("and"),      QStringLiteral("send"),    QStringLiteral("notes"),
        QStringLiteral("to"),     QStringLiteral("everyone"), QStringLiteral("release"), QStringLiteral("plan")};
    QString text;
    text.reserve(bytes + 16);
    for (int i = 0; text.size() < bytes; ++i) {
        if (!text.isEmpty()) text += u' ';
        text += vocabulary[(i * 7 + seed + i / 13) % vocabulary.size()];
        if (i % 17 == 16) text += u'.';
    }
    return text;
}

struct Detail {
    QTemporaryDir root;
    test::PagesController controller{root.path()};
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem* page = nullptr;

    explicit Detail(const QString& kind) {
        engine.addImportPath(QStringLiteral("qrc:/"));
        window.resize(1100, 760);
        window.show();
        nextFrame(window);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quillora/App/pages/history/HistoryDetail.qml")));
        HistoryModel* model = kind == QLatin1String("recording") ? controller.recordings() : controller.historyModel();
        page = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&controller)},
             {QStringLiteral("kind"), kind},
             {QStringLiteral("model"), QVariant::fromValue<QObject*>(model)}}));
        if (!page) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            std::abort();
        }
        page->setParentItem(window.contentItem());
        page->setParent(&window);
        page->setSize(window.size());
        nextFrame(window);
    }

    HistoryEntryPtr add(HistoryKind kind) {
        return *controller.historyModel()->store()->create(QUuid::createUuid(), kind);
    }

    // Milliseconds from setting the entry to the frame that shows it, the median of `state`'s runs;
    // with `marked`, also to the frame that shows the compared changes.
    void open(benchmark::State& state, const HistoryEntryPtr& entry, bool marked = false) {
        std::vector<double> ms, markedMs;
        for (auto _ : state) {
            QElapsedTimer clock;
            clock.start();
            page->setProperty("entry", QVariant::fromValue<QObject*>(entry.get()));
            nextFrame(window);
            ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (marked) {
                QObject* pieces = nullptr;
                for (QObject* child : page->findChildren<QObject*>())
                    if (child->metaObject()->indexOfProperty("comparing") >= 0) pieces = child;
                while (pieces && pieces->property("comparing").toBool()) nextFrame(window);
                markedMs.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
            state.SetIterationTime(ms.back() / 1000);
            page->setProperty("entry", QVariant::fromValue<QObject*>(nullptr));
            nextFrame(window);
        }
        state.counters["open_ms"] = median(ms);
        if (marked) state.counters["marked_ms"] = median(markedMs);
    }
};

void BM_OpenLongDictation(benchmark::State& state) {
    Detail detail(QStringLiteral("dictation"));
    auto entry = detail.add(HistoryKind::dictation);
    entry->setTranscript(words(state.range(0) * 1024 * 1024 / 2, 0));
    entry->setState(DictationStatus::pasteSent);
    detail.open(state, entry);
}
// The argument is the transcript's size in MB of UTF-8 (one byte a character here, two in memory).
BENCHMARK(BM_OpenLongDictation)->Arg(1)->Arg(2)->Arg(3)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenLongDictationChanges(benchmark::State& state) {
    Detail detail(QStringLiteral("dictation"));
    detail.controller.defaults()->set(HistoryDetailBackend::showsChangesKey, true);
    auto entry = detail.add(HistoryKind::dictation);
    const qsizetype bytes = state.range(0) * 1024 * 1024 / 2;
    // The cleaned text differs from the original in every few words and in its capitals.
    entry->setTranscript(words(bytes, 3));
    entry->setOriginalTranscript(words(bytes, 0));
    entry->setCleanup(QStringLiteral("simple"));
    entry->setState(DictationStatus::pasteSent);
    detail.open(state, entry, true);
}
BENCHMARK(BM_OpenLongDictationChanges)->Arg(1)->Arg(3)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenLongRecording(benchmark::State& state) {
    Detail detail(QStringLiteral("recording"));
    auto entry = detail.add(HistoryKind::recording);
    std::vector<TranscriptSegment> segments;
    for (int i = 0; i < state.range(0); ++i)
        segments.push_back({i * 15.0, i * 15.0 + 15, words(200, i), std::nullopt, std::nullopt});
    entry->setSegments(segments);
    entry->setDuration(state.range(0) * 15.0);
    entry->setState(DictationStatus::transcribed);
    detail.open(state, entry);
}
// 2,880 lines of 15 s are a 12-hour recording.
BENCHMARK(BM_OpenLongRecording)->Arg(2880)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillora

int main(int argc, char** argv) {
    quillora::test::pinTimeZone();
    return quillora::test::runBenchmarksOnPrivateServer<QGuiApplication>(argc, argv);
}
