#include "app/controller/export_actions.h"

#include "action_fixtures.h"
#include "app/pages/history/save_as_menu_model.h"
#include "kit/history/history_export.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <ctime>

namespace quillora {
namespace {

class ExportActionsTest : public test::ActionFixture {
protected:
    static void SetUpTestSuite() {
        // Dates are shown in local time, so the test pins the zone.
        qputenv("TZ", "Europe/Berlin");
        ::tzset();
    }
    std::unique_ptr<ExportActions> make(HistoryModel* model = nullptr) {
        ExportActions::Parts parts;
        parts.history = model ? model : history.get();
        parts.recordings = recordings.get();
        parts.presenter = &presenter;
        parts.panels = &panels;
        parts.files = fileManager.files.get();
        return std::make_unique<ExportActions>(std::move(parts));
    }
    // On the capsule and on the page of `page`'s model only.
    void expectReported(const QString& message, const HistoryModel* page = nullptr) const {
        if (!page) page = history.get();
        EXPECT_EQ(presenter.message(), message);
        EXPECT_EQ(page->error(), message);
        const HistoryModel* other = page == history.get() ? recordings.get() : history.get();
        EXPECT_TRUE(other->error().isNull()) << other->error().toStdString();
    }
    HistoryEntryPtr titledRecording(const QString& title) {
        auto entry = add(HistoryKind::recording, QStringLiteral("The interview went well."));
        entry->setTitle(title);
        entry->setSegments({{0, 2.5, QStringLiteral("The interview went well."), {}, {}}});
        EXPECT_TRUE(history->store()->save());
        return entry;
    }

    test::FileManagerOnBus fileManager;
    test::TempFolder target;
};

TEST_F(ExportActionsTest, EachFormatHasItsLabelTypeAndExtension) {
    struct Case {
        ExportFormat format;
        QString label;
        QString type;
        QString extension;
    };
    for (const Case& c : {Case{ExportFormat::text, "Text", "text/plain", "txt"},
                          Case{ExportFormat::markdown, "Markdown", "text/markdown", "md"},
                          Case{ExportFormat::srt, "SRT Subtitles", "application/x-subrip", "srt"},
                          Case{ExportFormat::vtt, "WebVTT Subtitles", "text/vtt", "vtt"},
                          Case{ExportFormat::json, "JSON", "application/json", "json"}}) {
        EXPECT_EQ(ExportFormats::title(c.format), c.label);
        EXPECT_EQ(ExportActions::contentType(c.format), c.type);
        EXPECT_EQ(ExportFormats::fileExtension(c.format), c.extension);
    }
}

TEST_F(ExportActionsTest, SavingADictationAsSubtitlesProposesItsDateAndWritesTheFile) {
    auto actions = make();
    const auto entry = add(HistoryKind::dictation, QStringLiteral("Meet at noon."), false,
                           QDateTime(QDate(2025, 3, 7), QTime(14, 5, 30), Qt::LocalTime));
    const QString file = target.filePath("Dictation 2025-03-07 14.05.srt");
    panels.saveAnswers.push_back(QUrl::fromLocalFile(file));
    actions->saveAs(*entry, ExportFormat::srt);
    ASSERT_EQ(panels.saves.size(), 1u);
    EXPECT_EQ(panels.saves.front(), (SavePanelRequest{{"application/x-subrip"},
                                                      "Dictation 2025-03-07 14.05.srt",
                                                      true,
                                                      "Save the transcript as SRT Subtitles."}));
    EXPECT_EQ(test::readFile(file),
              *TranscriptExport::render(TranscriptExport::Document::of(*entry), ExportFormat::srt));
    EXPECT_TRUE(history->error().isNull());
}

TEST_F(ExportActionsTest, TheSaveAsMenuHandsItsChoiceToTheActions) {
    auto actions = make();
    const auto entry = titledRecording(QStringLiteral("Interview"));
    SaveAsMenuModel menu;
    menu.setController(actions.get());
    menu.setEntry(entry.get());
    const QString file = target.filePath("Interview.md");
    panels.saveAnswers.push_back(QUrl::fromLocalFile(file));
    ASSERT_TRUE(menu.choose(QStringLiteral("markdown")));
    ASSERT_EQ(panels.saves.size(), 1u);
    EXPECT_EQ(panels.saves.front().proposedName, QStringLiteral("Interview.md"));
    EXPECT_EQ(panels.saves.front().message, QStringLiteral("Save the transcript as Markdown."));
    EXPECT_EQ(test::readFile(file),
              *TranscriptExport::render(TranscriptExport::Document::of(*entry), ExportFormat::markdown));
}

TEST_F(ExportActionsTest, ACancelledPanelWritesNothingAndAFailedWriteIsReported) {
    auto actions = make();
    const auto entry = titledRecording(QStringLiteral("Interview"));
    panels.saveAnswers.push_back(std::nullopt);
    actions->saveAs(*entry, ExportFormat::text);
    EXPECT_TRUE(QDir(target.path()).isEmpty());
    EXPECT_TRUE(presenter.message() == QString::fromUtf8(DictationPresenter::initialMessage));

    panels.saveAnswers.push_back(QUrl::fromLocalFile(target.filePath("missing/Interview.txt")));
    actions->saveAs(*entry, ExportFormat::text);
    EXPECT_TRUE(presenter.message().startsWith(QStringLiteral("Couldn’t save the transcript: ")))
        << presenter.message().toStdString();
    expectReported(presenter.message(), recordings.get());
}

// Save As fails on the page it was chosen on: a recording's on Recordings, a dictation's on Dictations.
TEST_F(ExportActionsTest, AFailedSaveAsIsReportedOnTheEntrysPage) {
    auto actions = make();
    for (const HistoryKind kind : {HistoryKind::recording, HistoryKind::dictation}) {
        SCOPED_TRACE(historyKindRawValue(kind).toStdString());
        history->setError(QString());
        recordings->setError(QString());
        const auto entry = add(kind, QStringLiteral("Words to keep."));
        // A folder that refuses writes, whoever runs the test: it is a file.
        test::writeFile(target.filePath("refuses"), "a file");
        panels.saveAnswers.push_back(QUrl::fromLocalFile(target.filePath("refuses/Words.txt")));
        actions->saveAs(*entry, ExportFormat::text);
        EXPECT_TRUE(presenter.message().startsWith(QStringLiteral("Couldn’t save the transcript: ")))
            << presenter.message().toStdString();
        expectReported(presenter.message(), kind == HistoryKind::recording ? recordings.get() : history.get());
    }
}

TEST_F(ExportActionsTest, ExportingTheHistoryWritesEveryEntryAndShowsTheIndex) {
    ASSERT_TRUE(fileManager.ready());
    auto actions = make();
    add(HistoryKind::dictation, QStringLiteral("First."), false,
        QDateTime(QDate(2025, 3, 7), QTime(9, 0), Qt::LocalTime));
    titledRecording(QStringLiteral("Interview"));
    panels.openAnswers.push_back(QList<QUrl>{QUrl::fromLocalFile(target.path())});
    actions->exportHistory();
    ASSERT_EQ(panels.opens.size(), 1u);
    const OpenPanelRequest& request = panels.opens.front();
    EXPECT_FALSE(request.chooseFiles);
    EXPECT_TRUE(request.chooseFolders);
    EXPECT_TRUE(request.canCreateFolders);
    EXPECT_EQ(request.prompt, QStringLiteral("Export"));
    EXPECT_EQ(request.message, QStringLiteral("Choose a folder for your dictations and recordings."));
    EXPECT_TRUE(actions->exporting());
    ASSERT_TRUE(eventually([&] { return !actions->exporting(); }));
    const QString index = target.filePath("history.json");
    EXPECT_EQ(fileManager.shownPaths(), QStringList{index});
    const QJsonObject json = QJsonDocument::fromJson(test::readFile(index)).object();
    EXPECT_EQ(json.value("entries").toArray().size(), 2) << test::readFile(index).toStdString();
    EXPECT_EQ(QDir(target.path()).entryList({"*.md"}).size(), 2);
    EXPECT_TRUE(history->error().isNull());
}

TEST_F(ExportActionsTest, ASecondExportWhileOneRunsDoesNothing) {
    auto actions = make();
    add(HistoryKind::dictation, QStringLiteral("First."));
    actions->exportHistory();
    ASSERT_EQ(panels.waiting.size(), 1u);
    panels.waiting.front()(QList<QUrl>{QUrl::fromLocalFile(target.path())});
    ASSERT_TRUE(actions->exporting());
    actions->exportHistory();
    EXPECT_EQ(panels.opens.size(), 1u);
    ASSERT_TRUE(eventually([&] { return !actions->exporting(); }));
}

TEST_F(ExportActionsTest, ExportingWithoutAStoreReportsThatItIsNotOpen) {
    test::TempFolder broken;
    test::writeFile(broken.filePath("blocked"), "not a folder");
    HistoryModel closed(broken.filePath("blocked"));
    ASSERT_FALSE(closed.store());
    auto actions = make(&closed);
    panels.openAnswers.push_back(QList<QUrl>{QUrl::fromLocalFile(target.path())});
    actions->exportHistory();
    ASSERT_TRUE(eventually([&] { return !actions->exporting(); }));
    EXPECT_EQ(presenter.message(),
              QStringLiteral("Couldn’t export: Dictations isn’t open, so nothing can be kept there."));
    EXPECT_EQ(closed.error(), presenter.message());
    EXPECT_FALSE(QFileInfo::exists(target.filePath("history.json")));
}

TEST_F(ExportActionsTest, AFolderThatCannotBeWrittenIsReportedAndResetsExporting) {
    auto actions = make();
    add(HistoryKind::dictation, QStringLiteral("First."));
    panels.openAnswers.push_back(QList<QUrl>{QUrl::fromLocalFile(target.filePath("missing"))});
    actions->exportHistory();
    ASSERT_TRUE(eventually([&] { return !actions->exporting(); }));
    EXPECT_TRUE(presenter.message().startsWith(QStringLiteral("Couldn’t export: ")))
        << presenter.message().toStdString();
    expectReported(presenter.message());
}

TEST_F(ExportActionsTest, TheDocumentsAreEveryEntryNewestFirst) {
    auto actions = make();
    const auto older =
        add(HistoryKind::recording, QStringLiteral("Older."), false, QDateTime::currentDateTime().addDays(-2));
    const auto newer =
        add(HistoryKind::dictation, QStringLiteral("Newer."), false, QDateTime::currentDateTime().addDays(-1));
    older->setState(DictationStatus::failed);
    ASSERT_TRUE(history->store()->save());
    const auto documents = actions->exportDocuments();
    ASSERT_TRUE(documents);
    ASSERT_EQ(documents->size(), 2u);
    EXPECT_EQ(documents->at(0).id, newer->id());
    EXPECT_EQ(documents->at(1), TranscriptExport::Document::of(*older));
}

}  // namespace
}  // namespace quillora
