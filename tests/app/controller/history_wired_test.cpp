#include "action_fixtures.h"
#include "app/models/everywhere_settings.h"
#include "app/models/language_settings.h"
#include "app/pages/history/history_detail_backend.h"
#include "app/pages/history/history_list_model.h"
#include "app/pages/history/history_pages_fixture.h"
#include "app/pages/history/history_view_backend.h"
#include "app/pages/history/history_view_scene.h"
#include "context/contexts_model.h"
#include "controller_fixture.h"
#include "design/design_test_support.h"
#include "foundation/uuid_text.h"
#include "kit/history/history_store.h"
#include "support/pulse_suite.h"
#include "support/quick_screens.h"
#include "support/spoken_recording.h"

#include <QFile>
#include <QIcon>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

namespace quillora {
namespace {

const QString screens = QStringLiteral("history-wired");

// The history pages over the application controller itself: a real store with two dictations and
// a recording, spoken audio for one of each, a project and the app-wide list holding a term learned
// from the first dictation, a private sound server with a null output and a file manager on a
// private bus.
class HistoryWired : public test::WithSuitePulse<test::ControllerFixture> {
protected:
    // Symbols drawn from the desktop's icon theme, as a desktop session has one.
    void TearDown() override {
        ControllerFixture::TearDown();
        QIcon::setFallbackThemeName(iconFallback);
    }
    void SetUp() override {
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        ASSERT_TRUE(files.ready());
        ASSERT_NO_FATAL_FAILURE(WithSuitePulse::SetUp());
        speech.install(AppPaths::support());
        fileManager = std::shared_ptr<FileManager>(std::shared_ptr<void>(), files.files.get());
        AppController& app = make();
        HistoryStore& store = *app.historyModel().store();
        const QDateTime now = QDateTime::currentDateTime();
        spoken = test::addEntry(store, HistoryKind::dictation, DictationStatus::pasteSent, now.addSecs(-3600),
                                QStringLiteral("Let’s move the design review to Thursday."));
        spoken->setApp(QStringLiteral("Mail"));
        spoken->setLanguage(QStringLiteral("en"));
        spoken->setDuration(2.5);
        quiet = test::addEntry(store, HistoryKind::dictation, DictationStatus::pasteSent, now.addSecs(-7200),
                               QStringLiteral("Order more coffee beans."));
        lecture = test::addEntry(store, HistoryKind::recording, DictationStatus::transcribed, now.addSecs(-1800),
                                 QStringLiteral("Welcome to the lecture on tides."));
        lecture->setTitle(QStringLiteral("Lecture"));
        lecture->setImportedName(QStringLiteral("Lecture.m4a"));
        lecture->setDuration(2.0);
        ASSERT_TRUE(store.save());
        ASSERT_TRUE(
            test::writeSpokenRecording(store.audioURL(spoken->id()), QStringLiteral("Let's move the design review")));
        ASSERT_TRUE(
            test::writeSpokenRecording(store.audioURL(lecture->id()), QStringLiteral("Welcome to the lecture")));
        app.historyModel().refresh();
        app.recordings().refresh();

        learned = Term(QStringLiteral("Quillora"), TermLearned{now, QStringLiteral("quill aura"), spoken->id()});
        auto project = app.contexts().addProject();
        ASSERT_TRUE(project);
        project->name = QStringLiteral("Atlas");
        project->effects.vocabulary = QList<Term>{learned, Term(QStringLiteral("Tides"))};
        app.contexts().update(*project);
        app.everywhere().replace({learned});
    }

    std::unique_ptr<test::QuickScene> page(const QString& kind, QSize size = {1100, 720}) {
        return test::historyViewScene(controller->historyController(), kind, size);
    }
    static bool eventually(const std::function<bool()>& done, int milliseconds = 20000) {
        return test::ActionFixture::eventually(done, milliseconds);
    }
    [[nodiscard]] QString audioOf(const HistoryEntryPtr& entry) const {
        return controller->historyModel().store()->audioURL(entry->id());
    }
    // The engine's calls that start with `kind` and name the file.
    [[nodiscard]] int engineCalls(const QString& kind, const QString& file) const {
        int count = 0;
        for (const QString& call : engine->calls) count += call.startsWith(kind) && call.endsWith(file) ? 1 : 0;
        return count;
    }

    test::PagesLocale locale;
    test::DesignState design;
    test::FileManagerOnBus files;
    QString iconFallback = QIcon::fallbackThemeName();
    HistoryEntryPtr spoken, quiet, lecture;
    Term learned{QString()};
};

TEST_F(HistoryWired, TheControllerAnswersFromItsModelsAndSignalsOnlyRealChanges) {
    AppController& app = *controller;
    HistoryController* history = app.historyController();
    ASSERT_TRUE(history);
    EXPECT_EQ(history->historyModel(), &app.historyModel());
    EXPECT_EQ(history->recordings(), &app.recordings());
    EXPECT_EQ(history->navigation(), &app.navigation());
    EXPECT_EQ(history->defaults(), &app.defaults());
    EXPECT_EQ(history->languages(), &app.languageSettings());
    EXPECT_EQ(history->shortcuts(), &app.shortcuts());
    EXPECT_EQ(history->contexts(), &app.contexts());
    EXPECT_FALSE(history->shortcuts()->instruction().isEmpty());

    test::ViewPage view(history, HistoryKind::dictation);
    QSignalSpy languages(&view, &HistoryViewBackend::changed);
    app.languageSettings().setLanguages({Language::english, Language::german});
    EXPECT_GE(languages.count(), 1);
    EXPECT_TRUE(view.showsLanguage());

    // Preparing the speech model is other work; once ready, retrying is allowed unless Setup shows.
    QList<bool> busy;
    QList<bool> retry;
    QObject watching;
    QObject::connect(history, &HistoryController::busyChanged, &watching, [&] { busy << history->busy(); });
    QObject::connect(history, &HistoryController::retryAllowedChanged, &watching,
                     [&] { retry << history->retryAllowed(); });
    EXPECT_FALSE(history->busy());
    EXPECT_FALSE(history->retryAllowed());
    ASSERT_TRUE(prepared());
    EXPECT_TRUE(eventually([&] { return !history->busy(); }));
    ASSERT_GE(busy.size(), 2);
    EXPECT_TRUE(busy.first());
    for (qsizetype i = 1; i < busy.size(); ++i) EXPECT_NE(busy[i], busy[i - 1]) << "a signal without a change";
    EXPECT_EQ(retry, (QList<bool>{true}));
    app.navigation().setSection(MainSection::setup);
    EXPECT_TRUE(history->retryAllowed()) << "Setup counts only in an open window";
    app.navigation().setWindowOpen(true);
    EXPECT_FALSE(history->retryAllowed());
    app.navigation().setSection(MainSection::recordings);
    EXPECT_TRUE(history->retryAllowed());
    EXPECT_EQ(retry, (QList<bool>{true, false, true}));
    EXPECT_EQ(history->historyActions(*spoken).canRetry, true);

    QSignalSpy imports(history, &HistoryController::importChanged);
    history->setImportError(QStringLiteral("Couldn’t import song.ogg: The file is damaged."));
    EXPECT_EQ(app.importErrorText(), QStringLiteral("Couldn’t import song.ogg: The file is damaged."));
    EXPECT_EQ(history->importError(), QStringLiteral("Couldn’t import song.ogg: The file is damaged."));
    history->setImportError(std::nullopt);
    EXPECT_EQ(history->importError(), std::nullopt);
    EXPECT_EQ(imports.count(), 2);
    EXPECT_EQ(history->importing(), 0);

    EXPECT_EQ(view.projectNames(), QStringList{QStringLiteral("Atlas")});
    EXPECT_TRUE(history->contexts()->store().group(Context::Group::chat).isEmpty());
    EXPECT_EQ(history->learnedTerms(spoken->id()), (QList<Term>{learned, learned}));
}

TEST_F(HistoryWired, DictationsPlayRevealUnlearnAndDeleteThroughTheController) {
    AppController& app = *controller;
    auto scene = page(QStringLiteral("dictation"));
    HistoryViewBackend* backend = test::historyViewBackend(*scene);
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->list()->rowCount(), 2);
    backend->selectID(uuidText(spoken->id()));
    QTRY_COMPARE(scene->text(QStringLiteral("historyListen")), QStringLiteral("Listen"));
    QTRY_VERIFY(scene->shown(QStringLiteral("undoLearning-1")));
    scene->save(screens, QStringLiteral("HistoryView-dictations"));

    // Listen plays on the null output until Stop.
    scene->click(QStringLiteral("historyListen"));
    QTRY_COMPARE(scene->text(QStringLiteral("historyListen")), QStringLiteral("Stop"));
    EXPECT_EQ(app.historyModel().playingID(), spoken->id());
    scene->save(screens, QStringLiteral("HistoryDetail-playing"));
    scene->click(QStringLiteral("historyListen"));
    QTRY_COMPARE(scene->text(QStringLiteral("historyListen")), QStringLiteral("Listen"));
    EXPECT_TRUE(app.historyModel().playingID().isNull());

    // The file manager is asked to show the recording.
    scene->click(QStringLiteral("transcriptActions"));
    QTRY_VERIFY(scene->enabled(QStringLiteral("actionsShowRecording")));
    scene->click(QStringLiteral("actionsShowRecording"));
    EXPECT_EQ(files.shownPaths(), QStringList{audioOf(spoken)});

    // Undo removes the term from the project and from the app-wide list.
    QSignalSpy contexts(app.historyController(), &HistoryController::learnedTermsChanged);
    scene->click(QStringLiteral("undoLearning-0"));
    EXPECT_GE(contexts.count(), 1);
    EXPECT_TRUE(app.historyController()->learnedTerms(spoken->id()).isEmpty());
    EXPECT_TRUE(app.everywhere().terms().isEmpty());
    for (const Context& context : app.contexts().store().contexts) {
        if (context.name == QLatin1String("Atlas")) {
            EXPECT_EQ(context.effects.vocabulary, QList<Term>{Term(QStringLiteral("Tides"))});
        }
    }
    QTRY_VERIFY(!scene->shown(QStringLiteral("undoLearning-0")));

    const QString file = audioOf(spoken);
    backend->requestDelete(uuidText(spoken->id()));
    QTRY_VERIFY(scene->enabled(QStringLiteral("alertDelete")));
    scene->click(QStringLiteral("alertDelete"));
    QTRY_VERIFY(!scene->shown(QStringLiteral("alertDelete")));
    EXPECT_EQ(backend->list()->rowOf(spoken->id()), -1);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(app.historyModel().store()->entry(spoken->id()).value());
    scene->save(screens, QStringLiteral("HistoryView-after-delete"));
}

TEST_F(HistoryWired, RetryWaitsForTheSpeechModelAndTranscribesTheDictationsRecordingAgain) {
    AppController& app = *controller;
    auto scene = page(QStringLiteral("dictation"));
    test::historyViewBackend(*scene)->selectID(uuidText(spoken->id()));
    QTRY_VERIFY(scene->shown(QStringLiteral("historyRetry")));
    EXPECT_FALSE(scene->enabled(QStringLiteral("historyRetry")));
    scene->save(screens, QStringLiteral("HistoryDetail-retry-waiting"));

    ASSERT_TRUE(prepared());
    QTRY_VERIFY(scene->enabled(QStringLiteral("historyRetry")));
    const QString file = audioOf(spoken);
    const int before = engineCalls(QStringLiteral("transcribe"), file);
    scene->click(QStringLiteral("historyRetry"));
    EXPECT_TRUE(eventually([&] { return engineCalls(QStringLiteral("transcribe"), file) > before; }));
    EXPECT_TRUE(eventually([&] { return !app.dictationModel().busy(); }));
    EXPECT_EQ(spoken->state(), DictationStatus::copyRequired);
    EXPECT_FALSE(app.transcriptions().paused());
}

TEST_F(HistoryWired, RecordingsImportTranscribeAgainAndSaveAsThroughThePanels) {
    AppController& app = *controller;
    ASSERT_TRUE(prepared());
    auto scene = page(QStringLiteral("recording"));
    HistoryViewBackend* backend = test::historyViewBackend(*scene);
    EXPECT_EQ(backend->list()->rowCount(), 1);

    // The chosen file becomes a queued recording, which the queue then transcribes.
    const QString source = folder.filePath(QStringLiteral("Interview.wav"));
    ASSERT_TRUE(test::writeSpokenRecording(source, QStringLiteral("An interview about the harbour")));
    panels->openAnswers.push_back(QList<QUrl>{QUrl::fromLocalFile(source)});
    backend->chooseFiles();
    ASSERT_EQ(panels->opens.size(), 1u);
    EXPECT_EQ(panels->opens[0].message, QStringLiteral("Choose audio or video files to transcribe."));
    EXPECT_TRUE(panels->opens[0].multiple);
    ASSERT_TRUE(eventually([&] { return app.importing() == 0 && backend->list()->rowCount() == 2; }));
    ASSERT_EQ(opened.size(), 1u);
    const auto entries = app.historyModel().store()->entries(10, QString(), HistoryFilter::everything(), 0);
    ASSERT_TRUE(entries);
    HistoryEntryPtr interview;
    for (const auto& entry : *entries)
        if (entry->title() == QStringLiteral("Interview")) interview = entry;
    ASSERT_TRUE(interview);
    EXPECT_EQ(opened[0], Destination::recordings(interview->id()));
    EXPECT_TRUE(eventually([&] { return interview->state() == DictationStatus::transcribed; }));
    backend->selectID(uuidText(interview->id()));
    QTRY_COMPARE(scene->text(QStringLiteral("detailName")), QStringLiteral("Interview"));
    scene->save(screens, QStringLiteral("HistoryView-recordings-imported"));

    // Transcribing again empties the transcript and queues the recording for the engine.
    backend->selectID(uuidText(lecture->id()));
    QTRY_VERIFY(scene->enabled(QStringLiteral("transcribeAgain")));
    const int before = engineCalls(QStringLiteral("parts "), audioOf(lecture));
    scene->click(QStringLiteral("transcribeAgain"));
    EXPECT_TRUE(eventually([&] { return engineCalls(QStringLiteral("parts "), audioOf(lecture)) > before; }));
    EXPECT_TRUE(eventually([&] { return lecture->state() == DictationStatus::transcribed; }));
    EXPECT_EQ(lecture->transcript(), QStringLiteral("hello"));

    // Save As asks where, proposing the recording's name, and writes the subtitles there.
    const QString target = folder.filePath(QStringLiteral("Lecture.srt"));
    panels->saveAnswers.push_back(QUrl::fromLocalFile(target));
    scene->click(QStringLiteral("transcriptActions"));
    QTRY_VERIFY(scene->find(QStringLiteral("saveAs-srt")));
    QMetaObject::invokeMethod(scene->find(QStringLiteral("saveAs-srt")), "triggered");
    ASSERT_EQ(panels->saves.size(), 1u);
    EXPECT_EQ(panels->saves[0].proposedName, QStringLiteral("Lecture.srt"));
    EXPECT_EQ(panels->saves[0].message, QStringLiteral("Save the transcript as SRT Subtitles."));
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString subtitles = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(subtitles.contains(QStringLiteral(" --> "))) << subtitles.toStdString();
    EXPECT_TRUE(subtitles.contains(QStringLiteral("hello"))) << subtitles.toStdString();
}

}  // namespace
}  // namespace quillora
