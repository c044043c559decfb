#include "app/pages/history/history_detail_backend.h"
#include "app/pages/history/history_view_backend.h"
#include "design/design_test_support.h"
#include "design/transcript_pieces.h"
#include "foundation/uuid_text.h"
#include "history_pages_fixture.h"
#include "history_view_scene.h"
#include "support/quick_screens.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora {
namespace {

const QString screens = QStringLiteral("history");

QDateTime daysAgo(int days, int hour, int minute = 0) {
    return QDateTime(QDate::currentDate().addDays(-days), QTime(hour, minute), Qt::LocalTime);
}

// The page fixture, written through the store as earlier runs would: 250 dictations over today,
// yesterday, older days and the spring daylight-saving change, a few recordings in every stage,
// one unreadable feedback record, and a spoken recording for one entry only.
struct PagesFixture {
    QUuid cleaned, withAudio, failed, transcribing, queued, imported;

    void write(const QString& root) {
        auto opened = HistoryStore::open(root);
        ASSERT_TRUE(opened.has_value());
        HistoryStore& store = **opened;
        int made = 0;
        const auto dictation = [&](const QDateTime& at, const QString& text) {
            ++made;
            return test::addEntry(store, HistoryKind::dictation, DictationStatus::pasteSent, at, text);
        };
        auto first = dictation(daysAgo(0, 0, 30).addSecs(3600 * 9),
                               QStringLiteral("Let’s move the design review to Thursday afternoon so Anna can join."));
        first->setApp(QStringLiteral("Mail"));
        first->setProject(QStringLiteral("Atlas"));
        first->setLanguage(QStringLiteral("en"));
        first->setDuration(6.2);
        withAudio = first->id();
        auto clean = dictation(daysAgo(0, 8, 15), QString());
        clean->setTranscript(QStringLiteral("um so the the release notes are ready i think"),
                             QStringLiteral("The release notes are ready."), {CleanupStep::localModel}, std::nullopt);
        clean->setApp(QStringLiteral("Slack"));
        clean->setContextIDs(std::vector<QUuid>{QUuid::createUuid()});
        clean->setWriting(QStringLiteral("Chat message"));
        clean->setSettingsSummary(QStringLiteral("English · Local model cleanup · Chat message"));
        const QJsonArray records{
            QJsonObject{{"signal", "retriedInLanguage"}, {"did", "de"}, {"wanted", "en"}, {"at", 1.0}},
            QJsonObject{{"signal", 7}},
            QJsonObject{
                {"signal", "edited"}, {"did", "ready"}, {"wanted", "The release notes are ready!"}, {"at", 2.0}},
        };
        clean->setFeedback(QJsonDocument(records).toJson(QJsonDocument::Compact));
        cleaned = clean->id();
        auto fail = dictation(daysAgo(0, 7, 50), QString());
        fail->setState(DictationStatus::failed);
        fail->setDetail(QStringLiteral("The speech model stopped before it finished."));
        failed = fail->id();
        auto quiet = dictation(daysAgo(0, 7, 40), QString());
        quiet->setState(DictationStatus::noSpeech);
        for (int i = 0; i < 5; ++i)
            dictation(
                daysAgo(1, 18 - i),
                QStringLiteral("Yesterday’s note number %1, with a few more words to fill a second line of the row.")
                    .arg(i + 1));
        // Around the change to summer time: 28, 29 and 30 March.
        for (int day = 28; day <= 30; ++day)
            for (int hour : {1, 2, 3, 4})
                dictation(QDateTime(QDate(2026, 3, day), QTime(hour, 30), Qt::LocalTime),
                          QStringLiteral("Night note %1 March").arg(day));
        for (int i = 0; made < 250; ++i)
            dictation(daysAgo(3 + i / 6, 9 + i % 6), QStringLiteral("Older dictation %1").arg(i + 1));

        const auto recording = [&](const QDateTime& at, DictationStatus status, const QString& name) {
            auto entry = test::addEntry(store, HistoryKind::recording, status, at, QString());
            entry->setImportedName(name + QStringLiteral(".m4a"));
            entry->setTitle(name);
            entry->setDuration(75);
            return entry;
        };
        auto running = recording(daysAgo(0, 10), DictationStatus::transcribing, QStringLiteral("Team call"));
        running->setSegments({{0, 30, QStringLiteral("Good morning, everyone."), std::nullopt, std::nullopt},
                              {30, 60, QStringLiteral("Let’s start with the roadmap."), std::nullopt, std::nullopt}});
        transcribing = running->id();
        queued = recording(daysAgo(0, 9), DictationStatus::queued, QStringLiteral("Interview"))->id();
        auto broken = recording(daysAgo(1, 9), DictationStatus::failed, QStringLiteral("Voice memo"));
        broken->setDetail(QStringLiteral("The file ended early."));
        auto done = recording(daysAgo(2, 9), DictationStatus::transcribed, QStringLiteral("Lecture"));
        done->setTranscript(QStringLiteral("\n\nWelcome to the lecture on tides.\nToday we look at the moon."));
        imported = done->id();
        ASSERT_TRUE(store.save().has_value());
        ASSERT_TRUE(
            test::writeSpokenRecording(store.audioURL(withAudio), QStringLiteral("Let's move the design review")));
    }
};

class HistoryPages : public ::testing::Test {
protected:
    test::PagesLocale locale;
    test::DesignState design;
    test::TempFolder folder;
    PagesFixture fixture;
    std::unique_ptr<test::PagesController> controller;

    QString iconFallback = QIcon::fallbackThemeName();

    // Symbols drawn from the desktop's icon theme, as a desktop session has one.
    void TearDown() override { QIcon::setFallbackThemeName(iconFallback); }
    void SetUp() override {
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        fixture.write(folder.path());
        controller = std::make_unique<test::PagesController>(folder.path());
        controller->setContexts(
            {test::context(Context::Group::writing, QStringLiteral("Email"), QStringLiteral("email")),
             test::context(Context::Group::writing, QStringLiteral("Chat message"), QStringLiteral("chat")),
             test::context(Context::Group::project, QStringLiteral("Atlas"))});
    }

    std::unique_ptr<test::QuickScene> page(const QString& kind, QSize size = {1100, 720}) {
        return test::historyViewScene(controller.get(), kind, size);
    }
    void selectID(test::QuickScene& scene, const QUuid& id) { test::historyViewBackend(scene)->selectID(uuidText(id)); }
};

TEST_F(HistoryPages, DictationsInBothAppearancesWithKeysForSelectionAndSearch) {
    for (const bool dark : {false, true}) {
        test::DesignState::setDark(dark);
        auto scene = page(QStringLiteral("dictation"));
        HistoryViewBackend* backend = test::historyViewBackend(*scene);
        ASSERT_TRUE(backend);
        // The view hands its backends the kind's model and the controller's other models.
        EXPECT_EQ(backend->model(), controller->historyModel());
        EXPECT_EQ(backend->navigation(), controller->navigation());
        EXPECT_EQ(backend->languages(), controller->languages());
        EXPECT_EQ(backend->shortcuts(), controller->shortcuts());
        EXPECT_EQ(backend->contexts(), controller->contexts());
        EXPECT_TRUE(backend->wide());
        EXPECT_EQ(scene->text(QStringLiteral("historyTitle")), QStringLiteral("Dictations"));
        scene->save(screens, dark ? QStringLiteral("HistoryView-dictations-dark")
                                  : QStringLiteral("HistoryView-dictations-light"));
        if (dark) continue;

        // Down and Up move the selection, and the detail beside the list follows.
        HistoryDetailBackend* detail = test::historyDetailBackend(*scene);
        ASSERT_TRUE(detail);
        EXPECT_EQ(detail->model(), controller->historyModel());
        EXPECT_EQ(detail->defaults(), controller->defaults());
        EXPECT_EQ(detail->languages(), controller->languages());
        EXPECT_EQ(test::historyFeedbackBackend(*scene)->model(), controller->historyModel());
        EXPECT_EQ(test::historyFeedbackBackend(*scene)->contexts(), controller->contexts());
        EXPECT_EQ(backend->selectedRow(), 0);
        scene->find(QStringLiteral("historyList"))->forceActiveFocus();
        QTest::keyClick(scene->window(), Qt::Key_Down);
        EXPECT_EQ(backend->selectedRow(), 1);
        EXPECT_EQ(detail->entry()->id(), fixture.cleaned);
        QTest::keyClick(scene->window(), Qt::Key_Down);
        QTest::keyClick(scene->window(), Qt::Key_Up);
        EXPECT_EQ(detail->entry()->id(), fixture.cleaned);
        scene->save(screens, QStringLiteral("HistoryDetail-cleaned"));

        // Ctrl+F puts the focus in the search field; typing searches 0.2 s after the last key.
        QTest::keyClick(scene->window(), Qt::Key_F, Qt::ControlModifier);
        QQuickItem* field = scene->find(QStringLiteral("searchField"));
        QTRY_VERIFY(field->hasActiveFocus());
        EXPECT_TRUE(backend->searchFocused());
        QSignalSpy searches(backend->model(), &HistoryModel::searchChanged);
        for (const char key : {'n', 'o', 't'}) QTest::keyClick(scene->window(), key);
        EXPECT_EQ(backend->query(), QStringLiteral("not"));
        QTRY_COMPARE(searches.count(), 1);
        EXPECT_EQ(backend->model()->search(), QStringLiteral("not"));
        QTRY_VERIFY(scene->shown(QStringLiteral("clearSearch")));
        scene->save(screens, QStringLiteral("HistoryView-search"));

        // Opening takes the focus from the field.
        backend->open(backend->selectedIDText());
        EXPECT_FALSE(field->hasActiveFocus());
        scene->click(QStringLiteral("clearSearch"));
        QTRY_COMPARE(backend->model()->search(), QString());
    }
}

TEST_F(HistoryPages, NarrowPagesPushTheDetailAndEscapeLeavesIt) {
    controller->languages()->setLanguages({Language::english, Language::german});
    auto scene = page(QStringLiteral("dictation"), {759, 640});
    HistoryViewBackend* backend = test::historyViewBackend(*scene);
    EXPECT_FALSE(backend->wide());
    EXPECT_FALSE(scene->shown(QStringLiteral("historyDetail")));
    scene->save(screens, QStringLiteral("HistoryView-narrow-list"));

    scene->find(QStringLiteral("historyList"))->forceActiveFocus();
    QTest::keyClick(scene->window(), Qt::Key_Return);
    EXPECT_EQ(controller->navigation()->dictationPath(), QList<QUuid>{fixture.withAudio});
    EXPECT_TRUE(scene->shown(QStringLiteral("historyDetail")));
    EXPECT_FALSE(scene->shown(QStringLiteral("historyListColumn")));
    EXPECT_EQ(scene->text(QStringLiteral("detailLanguage")), QStringLiteral("English"));
    scene->save(screens, QStringLiteral("HistoryDetail-pushed"));
    // The narrowest window leaves the page 539 points: the action bar's caption wraps.
    scene->window()->resize(539, 640);
    QTRY_COMPARE(scene->window()->width(), 539);
    QTest::qWait(50);
    QQuickItem* caption = scene->find(QStringLiteral("retryCaption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_FALSE(caption->property("text").toString().isEmpty());
    scene->save(screens, QStringLiteral("HistoryDetail-pushed-narrowest"));
    // The caption has room for its words and Copy stays whole inside the window.
    EXPECT_GE(caption->width(), 120);
    QQuickItem* copy = scene->find(QStringLiteral("historyCopy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isVisible());
    EXPECT_LE(test::sceneRect(copy).right(), 539 - 22 + 0.5);
    EXPECT_EQ(test::textsPast(scene->find(QStringLiteral("historyDetail")), 539), QStringList());
    scene->window()->resize(759, 640);

    QTest::keyClick(scene->window(), Qt::Key_Escape);
    EXPECT_TRUE(controller->navigation()->dictationPath().isEmpty());
    EXPECT_TRUE(scene->shown(QStringLiteral("historyListColumn")));

    // 760 points is wide.
    scene->window()->resize(760, 640);
    QTRY_VERIFY(backend->wide());
    EXPECT_TRUE(scene->shown(QStringLiteral("historyDetail")));
}

TEST_F(HistoryPages, LoadMoreListsAHundredMoreEachTimeUntilAllAreListed) {
    auto scene = page(QStringLiteral("dictation"));
    HistoryViewBackend* backend = test::historyViewBackend(*scene);
    auto* list = scene->find(QStringLiteral("historyList"));
    std::vector<int> counts{backend->list()->rowCount()};
    for (int press = 0; press < 2; ++press) {
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(scene->shown(QStringLiteral("loadMore")));
        const auto topRow = [&] {
            int row = -1;
            QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 10),
                                      Q_ARG(qreal, list->property("contentY").toDouble() + 40));
            return row;
        };
        const int before = topRow();
        if (press == 0) scene->save(screens, QStringLiteral("HistoryView-load-more"));
        scene->click(QStringLiteral("loadMore"));
        counts.push_back(backend->list()->rowCount());
        // The rows in view stay where they were.
        QTest::qWait(20);
        // (within a row: the view re-estimates the heights of rows it has not drawn yet)
        EXPECT_NEAR(topRow(), before, 1);
    }
    EXPECT_EQ(counts, (std::vector<int>{100, 200, 250}));
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    QTest::qWait(20);
    EXPECT_FALSE(scene->shown(QStringLiteral("loadMore")));
}

TEST_F(HistoryPages, DeletingAsksAndTheAlertsDeleteIsDisabledWhileBusy) {
    auto scene = page(QStringLiteral("dictation"));
    HistoryViewBackend* backend = test::historyViewBackend(*scene);
    selectID(*scene, fixture.withAudio);
    const QString file = controller->historyModel()->store()->audioURL(fixture.withAudio);
    ASSERT_TRUE(QFile::exists(file));

    backend->requestDelete(uuidText(fixture.withAudio));
    QTRY_VERIFY(scene->shown(QStringLiteral("alertDelete")));
    controller->setBusy(true);
    EXPECT_FALSE(scene->find(QStringLiteral("alertDelete"))->isEnabled());
    scene->save(screens, QStringLiteral("HistoryView-delete-busy"));
    controller->setBusy(false);
    EXPECT_TRUE(scene->find(QStringLiteral("alertDelete"))->isEnabled());
    scene->save(screens, QStringLiteral("HistoryView-delete-alert"));

    scene->click(QStringLiteral("alertCancel"));
    QTRY_VERIFY(!scene->shown(QStringLiteral("alertDelete")));
    EXPECT_EQ(backend->selectedIDText(), uuidText(fixture.withAudio));
    EXPECT_EQ(backend->list()->rowCount(), 100);

    backend->requestDelete(uuidText(fixture.withAudio));
    QTRY_VERIFY(scene->shown(QStringLiteral("alertDelete")));
    scene->click(QStringLiteral("alertDelete"));
    QTRY_VERIFY(!scene->shown(QStringLiteral("alertDelete")));
    EXPECT_EQ(backend->list()->rowOf(fixture.withAudio), -1);
    EXPECT_FALSE(QFile::exists(file));

    // An error of the model shows until it is dismissed.
    controller->historyModel()->setError(QStringLiteral("Deletion failed: the disk is full"));
    QTRY_VERIFY(scene->shown(QStringLiteral("errorOK")));
    scene->save(screens, QStringLiteral("HistoryView-error-alert"));
    QTest::keyClick(scene->window(), Qt::Key_Escape);
    QTRY_VERIFY(controller->historyModel()->error().isEmpty());
}

TEST_F(HistoryPages, WelcomeAndEmptyPagesOfBothKinds) {
    for (const bool dark : {false, true}) {
        test::DesignState::setDark(dark);
        const QString look = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        test::TempFolder empty;
        test::writeStore(empty.path(), {});
        test::PagesController none(empty.path());
        for (const QString& kind : {QStringLiteral("dictation"), QStringLiteral("recording")}) {
            test::QuickScene scene(
                QUrl(QStringLiteral("qrc:/Quillora/App/pages/history/HistoryView.qml")),
                {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&none)}, {QStringLiteral("kind"), kind}},
                QSize(900, 600));
            ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
            EXPECT_TRUE(scene.shown(QStringLiteral("welcomeTitle")));
            EXPECT_FALSE(scene.shown(QStringLiteral("historySearch")));
            EXPECT_FALSE(scene.shown(QStringLiteral("projectPicker")));
            EXPECT_FALSE(scene.shown(QStringLiteral("filterChips")));
            EXPECT_EQ(scene.shown(QStringLiteral("welcomeOpen")), kind == QLatin1String("recording"));
            scene.save(screens, QStringLiteral("HistoryView-welcome-") + kind + look);
        }
    }
    auto scene = page(QStringLiteral("recording"));
    HistoryViewBackend* backend = test::historyViewBackend(*scene);
    // The search the page starts on showing would otherwise replace this one when it fires.
    QTRY_VERIFY(!backend->searchPending());
    backend->model()->searchFor(QStringLiteral("zebra"));
    QTRY_VERIFY(scene->shown(QStringLiteral("emptyTitle")));
    EXPECT_EQ(scene->text(QStringLiteral("emptyTitle")), QStringLiteral("Nothing matches"));
    EXPECT_EQ(scene->text(QStringLiteral("emptyDetail")), QStringLiteral("Try a different word or filter."));
    scene->save(screens, QStringLiteral("HistoryView-nothing-matches"));
}

TEST_F(HistoryPages, RecordingsShowProgressImportsAndTheirDetails) {
    for (const bool dark : {false, true}) {
        test::DesignState::setDark(dark);
        controller->setImporting(2);
        auto scene = page(QStringLiteral("recording"));
        HistoryViewBackend* backend = test::historyViewBackend(*scene);
        EXPECT_EQ(backend->model(), controller->recordings());
        EXPECT_EQ(test::historyDetailBackend(*scene)->model(), controller->recordings());
        EXPECT_EQ(scene->text(QStringLiteral("importProgress")), QStringLiteral("Importing 2 files…"));
        EXPECT_EQ(scene->text(QStringLiteral("chip-inProgress")), QString());
        // Opening the store sent the unfinished run back to the queue; the queue takes it up again.
        (*controller->historyModel()->store()->entry(fixture.transcribing))->setState(DictationStatus::transcribing);
        selectID(*scene, fixture.transcribing);
        QTRY_VERIFY(scene->shown(QStringLiteral("transcriptionProgress")));
        EXPECT_EQ(scene->text(QStringLiteral("transcriptionProgressText")),
                  QStringLiteral("Transcribing · 1:00 of 1:15"));
        scene->save(screens, QStringLiteral("HistoryDetail-transcribing") +
                                 (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        if (dark) break;

        selectID(*scene, fixture.imported);
        QTRY_COMPARE(scene->text(QStringLiteral("detailName")), QStringLiteral("Lecture"));
        EXPECT_EQ(scene->text(QStringLiteral("detailFileLine")), QStringLiteral("Lecture.m4a"));
        scene->save(screens, QStringLiteral("HistoryDetail-recording"));

        // Cancel on a queued recording marks it cancelled in the store.
        selectID(*scene, fixture.queued);
        QTRY_VERIFY(scene->shown(QStringLiteral("transcriptionCancel")));
        scene->click(QStringLiteral("transcriptionCancel"));
        QTRY_VERIFY(!scene->shown(QStringLiteral("transcriptionProgress")));
        EXPECT_EQ((*controller->historyModel()->store()->entry(fixture.queued))->state(), DictationStatus::cancelled);

        controller->setImportError(QStringLiteral("Couldn’t import song.ogg: The file is damaged."));
        QTRY_VERIFY(scene->shown(QStringLiteral("importOK")));
        scene->save(screens, QStringLiteral("HistoryView-import-error"));
        scene->click(QStringLiteral("importOK"));
        QTRY_VERIFY(!controller->importError().has_value());
    }
}

// A 3 MB dictation and a 12-hour recording open with only what is in view laid out: the body's rows
// hold the whole transcript, the page makes items for a screenful, and the changes arrive marked.
TEST_F(HistoryPages, LongEntriesOpenAScreenfulAtATime) {
    HistoryStore& store = *controller->historyModel()->store();
    QString original;
    for (int i = 0; original.size() < 1'500'000; ++i)
        original +=
            QStringLiteral("so we %1 review the numbers. ").arg(i % 7 == 0 ? QStringLiteral("um") : QString::number(i));
    QString cleaned = original;
    cleaned.replace(QStringLiteral(" um "), QStringLiteral(" "));
    auto dictation =
        test::addEntry(store, HistoryKind::dictation, DictationStatus::pasteSent, daysAgo(0, 11), QString());
    dictation->setTranscript(original, cleaned, {CleanupStep::simple}, std::nullopt);
    auto recording =
        test::addEntry(store, HistoryKind::recording, DictationStatus::transcribed, daysAgo(0, 12), QString());
    recording->setTitle(QStringLiteral("All-day workshop"));
    std::vector<TranscriptSegment> segments;
    for (int i = 0; i < 2880; ++i)
        segments.push_back({i * 15.0, i * 15.0 + 15,
                            i % 50 == 3 ? QString() : QStringLiteral("Part %1 of the day.").arg(i), std::nullopt,
                            std::nullopt});
    recording->setSegments(segments);
    recording->setDuration(12 * 3600);
    ASSERT_TRUE(store.save().has_value());
    controller->historyModel()->refresh();
    controller->recordings()->refresh();

    const auto bodyOf = [](test::QuickScene& scene) {
        QQuickItem* body = scene.find(QStringLiteral("historyTranscript"));
        return body ? body->property("model").value<TranscriptPieces*>() : nullptr;
    };
    const auto made = [](test::QuickScene& scene, const QString& name) {
        return test::itemsNamed(scene.root(), name).size();
    };
    {
        auto scene = page(QStringLiteral("dictation"));
        selectID(*scene, dictation->id());
        QTRY_VERIFY(bodyOf(*scene) && bodyOf(*scene)->rowCount() > 50);
        TranscriptPieces* body = bodyOf(*scene);
        QString shown;
        for (int row = 0; row < body->rowCount(); ++row)
            shown += body->data(body->index(row), TranscriptPieces::textRole).toString() + u' ';
        EXPECT_EQ(shown.simplified(), cleaned.simplified());
        EXPECT_LT(made(*scene, QStringLiteral("transcriptPiece")), 6);

        controller->defaults()->set(HistoryDetailBackend::showsChangesKey, true);
        QTRY_VERIFY_WITH_TIMEOUT(body->body() == QStringLiteral("changes") && !body->comparing(), 20000);
        EXPECT_TRUE(body->data(body->index(0), TranscriptPieces::richRole).toBool());
        EXPECT_TRUE(
            body->data(body->index(0), TranscriptPieces::accessibleLabelRole).toString().contains(u"removed: um"));
        EXPECT_LT(made(*scene, QStringLiteral("transcriptPiece")), 6);
        scene->save(screens, QStringLiteral("HistoryDetail-long-changes"));
        controller->defaults()->set(HistoryDetailBackend::showsChangesKey, false);
    }
    {
        auto scene = page(QStringLiteral("recording"));
        selectID(*scene, recording->id());
        QTRY_VERIFY(bodyOf(*scene) && bodyOf(*scene)->rowCount() == 2880);
        EXPECT_LT(made(*scene, QStringLiteral("segmentLine")), 100);
        EXPECT_EQ(scene->text(QStringLiteral("detailDuration")), QStringLiteral("12:00:00"));
        QQuickItem* list = scene->find(QStringLiteral("historyTranscript"));
        ASSERT_TRUE(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
        QTRY_VERIFY(list->property("atYEnd").toBool());
        QTRY_VERIFY(!test::itemsNamed(scene->root(), QStringLiteral("segmentLine")).empty());
        scene->save(screens, QStringLiteral("HistoryDetail-long-recording"));
        EXPECT_LT(made(*scene, QStringLiteral("segmentLine")), 100);
    }
}

TEST_F(HistoryPages, DetailActionsCopyAndLanguageMenus) {
    auto scene = page(QStringLiteral("dictation"));
    selectID(*scene, fixture.failed);
    QTRY_VERIFY(scene->shown(QStringLiteral("detailReason")));
    EXPECT_FALSE(scene->shown(QStringLiteral("retryIn")));
    EXPECT_FALSE(scene->find(QStringLiteral("historyCopy"))->isEnabled());
    EXPECT_FALSE(scene->find(QStringLiteral("historyListen"))->isEnabled());
    scene->save(screens, QStringLiteral("HistoryDetail-failed"));

    controller->languages()->setLanguages({Language::english, Language::german});
    selectID(*scene, fixture.withAudio);
    QTRY_VERIFY(scene->shown(QStringLiteral("retryIn")));
    EXPECT_TRUE(scene->find(QStringLiteral("historyListen"))->isEnabled());
    EXPECT_EQ(scene->text(QStringLiteral("retryCaption")), QStringLiteral("Uses default settings"));

    // Copy puts the transcript on the clipboard, as another client reads it.
    scene->click(QStringLiteral("historyCopy"));
    QString pasted;
    for (int attempt = 0; attempt < 50 && pasted.isEmpty(); ++attempt) {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
        // The event loop keeps turning so this process can answer the selection request.
        while (!xclip.waitForFinished(10)) QCoreApplication::processEvents();
        pasted = QString::fromUtf8(xclip.readAllStandardOutput());
    }
    EXPECT_EQ(pasted, QStringLiteral("Let’s move the design review to Thursday afternoon so Anna can join."));

    scene->click(QStringLiteral("retryIn"));
    QTRY_VERIFY(scene->shown(QStringLiteral("retryIn-1")));
    scene->save(screens, QStringLiteral("HistoryDetail-retry-in"));
    scene->click(QStringLiteral("retryIn-1"));
    ASSERT_EQ(controller->retries.size(), 1u);
    EXPECT_EQ(controller->retries[0].language, Language::german);

    scene->click(QStringLiteral("changeWritingMenu"));
    QTRY_VERIFY(scene->shown(QStringLiteral("writing-0")));
    scene->save(screens, QStringLiteral("HistoryDetail-change-writing"));
    QTest::keyClick(scene->window(), Qt::Key_Escape);

    scene->click(QStringLiteral("transcriptActions"));
    QTRY_VERIFY(scene->shown(QStringLiteral("actionsDelete")));
    scene->save(screens, QStringLiteral("HistoryDetail-actions-menu"));
}

}  // namespace
}  // namespace quillora
