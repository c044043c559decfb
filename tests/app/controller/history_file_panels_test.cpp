#include "app/controller/dialog_panels.h"
#include "design/design_palettes.h"
#include "support/quick_screens.h"
#include "support/temp_folder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace quillora {
namespace {

// The panel the test opened, while it is on screen.
QFileDialog* openPanel() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(widget);
            dialog && dialog->isVisible() && dialog->objectName() == DialogPanels::objectName)
            return dialog;
    return nullptr;
}

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF");
}

TEST(FilePanels, FiltersCoverEveryTypeUnderATopLevelTypeAndCombineSeveralFirst) {
    const QStringList media = DialogPanels::nameFilters({QStringLiteral("audio/*"), QStringLiteral("video/*")});
    ASSERT_EQ(media.size(), 3) << media.join(u'\n').toStdString();
    EXPECT_TRUE(media[0].startsWith(QStringLiteral("All supported files (")));
    EXPECT_TRUE(media[1].startsWith(QStringLiteral("Audio files (")));
    EXPECT_TRUE(media[2].startsWith(QStringLiteral("Video files (")));
    for (const char* pattern : {"*.mp3", "*.wav", "*.m4a", "*.ogg", "*.flac"}) {
        EXPECT_TRUE(media[1].contains(QLatin1String(pattern))) << pattern;
        EXPECT_TRUE(media[0].contains(QLatin1String(pattern))) << pattern;
    }
    for (const char* pattern : {"*.mov", "*.mp4", "*.mkv"}) {
        EXPECT_TRUE(media[2].contains(QLatin1String(pattern))) << pattern;
        EXPECT_TRUE(media[0].contains(QLatin1String(pattern))) << pattern;
    }
    EXPECT_FALSE(media[2].contains(QStringLiteral("*.mp3")));
    EXPECT_FALSE(media[0].contains(QStringLiteral("*.txt")));

    const QStringList subtitles = DialogPanels::nameFilters({QStringLiteral("application/x-subrip")});
    ASSERT_EQ(subtitles.size(), 1);
    EXPECT_TRUE(subtitles[0].endsWith(QStringLiteral("(*.srt)"))) << subtitles[0].toStdString();
    EXPECT_TRUE(DialogPanels::nameFilters({}).isEmpty());
    EXPECT_TRUE(DialogPanels::nameFilters({QStringLiteral("no/such-type")}).isEmpty());
}

TEST(FilePanels, ASavePanelNamesTheExtensionTheFileIsWrittenWith) {
    const struct {
        const char* type;
        const char* extension;
        const char* filter;
    } cases[] = {
        {"text/plain", "txt", "Plain text document (*.txt)"},
        {"text/markdown", "md", "Markdown document (*.md)"},
        {"application/x-subrip", "srt", "SubRip subtitles (*.srt)"},
        {"application/json", "json", "JSON document (*.json)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DialogPanels::saveFilters({QString::fromLatin1(c.type)}, QString::fromLatin1(c.extension)),
                  QStringList{QString::fromLatin1(c.filter)})
            << c.type;
    EXPECT_TRUE(DialogPanels::saveFilters({}, QStringLiteral("txt")).isEmpty());
}

TEST(FilePanels, APanelOpensInTheDocumentsFolderOrAtHomeWhenThereIsNone) {
    test::TempFolder home;
    const QString documents = home.filePath(QStringLiteral("Documents"));
    struct Case {
        const char* name;
        QString documents;
        bool exists;
        QString expected;
    };
    const Case cases[] = {
        {"documents there", documents, true, documents},
        {"documents missing", documents, false, home.path()},
        {"no documents folder known", QString(), false, home.path()},
    };
    for (const auto& c : cases) {
        if (c.exists) {
            ASSERT_TRUE(QDir().mkpath(c.documents));
        } else {
            QDir(documents).removeRecursively();
        }
        EXPECT_EQ(DialogPanels::startFolder(c.documents, home.path()), c.expected) << c.name;
    }
}

// A panel is a window of its own and answers once, however it ends.
class FilePanelAnswers : public ::testing::Test {
protected:
    void TearDown() override {
        if (QFileDialog* left = openPanel()) delete left;
    }
    bool closed() {
        return QTest::qWaitFor([] { return openPanel() == nullptr; }, 10000);
    }

    test::TempFolder folder;
    DialogPanels panels;
    int answers = 0;
};

TEST_F(FilePanelAnswers, AnOpenPanelForFilesGivesTheChosenFile) {
    const QString file = folder.filePath(QStringLiteral("talk.mp3"));
    touch(file);
    OpenPanelRequest request;
    request.contentTypes = {QStringLiteral("audio/*"), QStringLiteral("video/*")};
    request.message = QStringLiteral("Choose audio or video files to transcribe.");
    std::optional<QList<QUrl>> chosen;
    panels.open(request, [&](std::optional<QList<QUrl>> urls) {
        ++answers;
        chosen = std::move(urls);
    });
    QFileDialog* panel = openPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowModality(), Qt::NonModal);
    EXPECT_FALSE(panel->isModal());
    EXPECT_EQ(panel->windowTitle(), request.message);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(panel->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(panel->nameFilters(), DialogPanels::nameFilters(request.contentTypes));
    EXPECT_EQ(answers, 0);

    panel->setDirectory(folder.path());
    panel->selectFile(file);
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(closed());
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(chosen, QList<QUrl>{QUrl::fromLocalFile(file)});
}

TEST_F(FilePanelAnswers, AFolderPanelCancelledOrDestroyedAnswersNoneOnce) {
    OpenPanelRequest request;
    request.chooseFiles = false;
    request.chooseFolders = true;
    request.canCreateFolders = true;
    request.prompt = QStringLiteral("Export");
    request.message = QStringLiteral("Choose a folder for your dictations and recordings.");
    std::vector<std::optional<QList<QUrl>>> given;
    const auto answer = [&](std::optional<QList<QUrl>> urls) {
        ++answers;
        given.push_back(std::move(urls));
    };

    for (const char* name : {"code", "Documents", "Music"}) ASSERT_TRUE(QDir(folder.path()).mkdir(name));
    request.directory = folder.path();
    panels.open(request, answer);
    QFileDialog* panel = openPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->directory().absolutePath(), QDir(folder.path()).absolutePath()) << "it opens where asked";
    // As the user sees it, a folder chosen, in the application's light and dark palettes.
    for (const bool dark : {false, true}) {
        QApplication::setPalette(dark ? DesignPalettes::dark() : DesignPalettes::light());
        panel->selectFile(folder.filePath(QStringLiteral("Documents")));
        QTest::qWait(100);
        panel->grab().save(QDir(test::screensFolder(QStringLiteral("panels")))
                               .filePath(QStringLiteral("FolderPanel%1.png").arg(dark ? "-dark" : "")));
    }
    QApplication::setPalette(QPalette());
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(panel->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_FALSE(panel->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Export"));
    panel->reject();
    ASSERT_TRUE(closed());
    EXPECT_EQ(answers, 1);

    // Gone without an answer, say when the application quits with the panel open.
    panels.open(request, answer);
    panel = openPanel();
    ASSERT_TRUE(panel);
    delete panel;
    EXPECT_EQ(answers, 2);
    EXPECT_EQ(given, (std::vector<std::optional<QList<QUrl>>>{std::nullopt, std::nullopt}));
}

TEST_F(FilePanelAnswers, ASavePanelProposesTheNameAndKeepsTheFormatsExtension) {
    SavePanelRequest request;
    request.contentTypes = {QStringLiteral("application/x-subrip")};
    request.proposedName = QStringLiteral("Dictation 2025-03-07 14.05.srt");
    request.message = QStringLiteral("Save the transcript as SRT Subtitles.");
    std::optional<QUrl> place;
    panels.save(request, [&](std::optional<QUrl> url) {
        ++answers;
        place = std::move(url);
    });
    QFileDialog* panel = openPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowModality(), Qt::NonModal);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(panel->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(panel->defaultSuffix(), QStringLiteral("srt"));
    EXPECT_EQ(panel->nameFilters(), DialogPanels::saveFilters(request.contentTypes, QStringLiteral("srt")));
    EXPECT_EQ(panel->directory().absolutePath(), QDir(DialogPanels::startFolder()).absolutePath());
    ASSERT_EQ(panel->selectedFiles().size(), 1);
    EXPECT_TRUE(panel->selectedFiles()[0].endsWith(QStringLiteral("/Dictation 2025-03-07 14.05.srt")));

    panel->setDirectory(folder.path());
    panel->selectFile(QStringLiteral("Notes"));
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(closed());
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(place, QUrl::fromLocalFile(folder.filePath(QStringLiteral("Notes.srt"))));
}

}  // namespace
}  // namespace quillora
