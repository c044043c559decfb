// The Contexts page with a large store: 1,000 chats, 50 projects and the built-ins, each project
// with 300 terms. Times from a change to the next frame on a private X server.
#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "app/pages/contexts/context_detail_backend.h"
#include "app/pages/contexts/contexts_view_backend.h"
#include "context/contexts/context_store.h"
#include "context/contexts_model.h"
#include "foundation/defaults.h"
#include "foundation/uuid_text.h"
#include "support/quick_screens.h"
#include "support/xvfb_benchmarks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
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

struct LargeStore {
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    PrivacyModel privacy{Grants(GrantSet{Grant::detectFromWindow})};
    PermissionState permissions;
    LanguageSettings languages{{Language::english, Language::german}};
    std::unique_ptr<EverywhereSettings> everywhere;
    std::unique_ptr<ContextsModel> contexts;
    std::unique_ptr<ContextsViewBackend> page;
    QUuid firstProject;

    LargeStore() {
        permissions.setAccessibility(true);
        ContextStore store(*defaults);
        QList<Term> terms;
        for (int t = 0; t < 300; ++t) terms << Term(QStringLiteral("Term number %1").arg(t));
        for (int p = 0; p < 50; ++p) {
            Context project;
            project.id = QUuid::createUuid();
            project.group = Context::Group::project;
            project.name = QStringLiteral("Project %1").arg(p);
            project.effects.vocabulary = terms;
            if (p == 0) firstProject = project.id;
            store.contexts << project;
        }
        for (int c = 0; c < 1000; ++c) {
            Context chat;
            chat.id = QUuid::createUuid();
            chat.group = Context::Group::chat;
            chat.name = QStringLiteral("Chat %1 with the team").arg(c);
            chat.rules = {Rule::chat(
                c % 2 ? QStringLiteral("com.tinyspeck.slackmacgap") : QStringLiteral("org.example.Chat%1").arg(c % 7),
                chat.name)};
            if (c % 3 == 0) chat.learnedLanguage = Language::german;
            store.contexts << chat;
        }
        store.save(*defaults);
        everywhere = std::make_unique<EverywhereSettings>(*defaults, privacy);
        contexts = std::make_unique<ContextsModel>(*defaults);
        page = std::make_unique<ContextsViewBackend>(ContextsViewBackend::Models{
            .contexts = contexts.get(),
            .everywhere = everywhere.get(),
            .languages = &languages,
            .privacy = &privacy,
            .permissions = &permissions,
            .defaults = defaults.get(),
        });
    }
};

QUrl sceneUrl() {
    return QUrl::fromLocalFile(QStringLiteral(QUILLORA_SOURCE_DIR "/tests/app/data/contexts/ContextsScene.qml"));
}

// Runs the loop until the window has drawn a frame after now; the elapsed milliseconds.
double untilFrame(QQuickWindow* window, const QElapsedTimer& since) {
    bool drawn = false;
    auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
    window->requestUpdate();
    while (!drawn) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QObject::disconnect(connection);
    return double(since.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ContextsPageFirstFrame(benchmark::State& state) {
    LargeStore store;
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        test::QuickScene scene(sceneUrl(), {{"backend", QVariant::fromValue(store.page.get())}}, {960, 720});
        if (!scene.ok()) state.SkipWithError(scene.errors().toUtf8().constData());
        times.push_back(untilFrame(scene.window(), timer));
    }
    state.counters["first_frame_ms"] = median(times);
}
BENCHMARK(BM_ContextsPageFirstFrame)->Iterations(5)->Unit(benchmark::kMillisecond);

// Each iteration types `key` or Backspace in turn into the focused field, timed to the next frame.
std::vector<double> keyFrameTimes(benchmark::State& state, QQuickWindow* window, Qt::Key key) {
    (void)untilFrame(window, QElapsedTimer());
    std::vector<double> times;
    int i = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(window, i++ % 2 ? Qt::Key_Backspace : key);
        times.push_back(untilFrame(window, timer));
    }
    return times;
}

void BM_ContextsPageChatSearch(benchmark::State& state) {
    LargeStore store;
    test::QuickScene scene(sceneUrl(), {{"backend", QVariant::fromValue(store.page.get())}}, {960, 720});
    auto* field = test::findItem(scene.window()->contentItem(), "chatSearch");
    if (!scene.ok() || !field) {
        state.SkipWithError("no search field");
        return;
    }
    field->forceActiveFocus();
    state.counters["chat_search_ms"] = median(keyFrameTimes(state, scene.window(), Qt::Key_7));
}
BENCHMARK(BM_ContextsPageChatSearch)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_ContextsPageTermKey(benchmark::State& state) {
    LargeStore store;
    store.page->setSelected(uuidText(store.firstProject));
    test::QuickScene scene(sceneUrl(), {{"backend", QVariant::fromValue(store.page.get())}}, {960, 720});
    auto* editor = test::findItem(scene.window()->contentItem(), "termsEditor");
    if (!scene.ok() || !editor) {
        state.SkipWithError("no terms editor");
        return;
    }
    editor->forceActiveFocus();
    editor->setProperty("cursorPosition", editor->property("length"));
    state.counters["term_key_ms"] = median(keyFrameTimes(state, scene.window(), Qt::Key_X));
}
BENCHMARK(BM_ContextsPageTermKey)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillora

int main(int argc, char** argv) { return quillora::test::runBenchmarksOnPrivateServer<QApplication>(argc, argv); }
