#include "app/pages/settings/model_files_row_backend.h"
#include "app/pages/settings/model_files_texts.h"
#include "app/pages/settings/model_update_menu_item.h"
#include "kit/models/trusting_download.h"
#include "settings_view_support.h"
#include "speech/small_model.h"
#include "support/https_server_fixture.h"
#include "support/temp_folder.h"

#include <QAction>
#include <QDir>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// A real download of a small model from the HTTPS test server's slow path.
class ModelFilesRowView : public ::testing::Test {
protected:
    test::TempFolder root;
    test::SmallModel model{ModelSpec::armenianAdapter(), 600'000};

    std::unique_ptr<ModelFiles> slowFiles(test::HttpsServerFixture& server) {
        EXPECT_TRUE(server.isRunning()) << server.error().toStdString();
        model.serve(server.root());
        return model.files(root.path(), test::trustingDownload(server, "slow/"));
    }
};

TEST_F(ModelFilesRowView, FollowsARealDownloadAndCancelsIt) {
    test::HttpsServerFixture server(QStringLiteral(QUILLORA_SOURCE_DIR "/tests/kit/data/https_file_server.py"));
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    auto files = slowFiles(server);
    test::SettingsScene view(QStringLiteral(QUILLORA_TEST_DATA "/settings/ModelFilesRowScene.qml"),
                             {{QStringLiteral("files"), QVariant::fromValue(files.get())},
                              {QStringLiteral("statusKind"), QStringLiteral("armenian")}},
                             {640, 300});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    const QString size = fileSize(files->bytes());
    EXPECT_EQ(view.text("settingRowDetail"),
              size + " · Teaches the speech model Armenian on this computer. Not downloaded.");
    EXPECT_TRUE(view.shown("modelDownload"));
    EXPECT_FALSE(view.shown("modelDelete"));
    view.save("ModelFilesRow-missing");

    view.click("modelDownload");
    ASSERT_TRUE(test::waitUntil(
        [&] { return files->state().kind == ModelFiles::State::Case::downloading && files->state().progress > 0.2; },
        20s));
    view.settle();
    const double progress = files->state().progress;
    auto* bar = view.find("downloadProgress");
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_NEAR(bar->property("value").toDouble(), progress, 0.05);
    EXPECT_TRUE(view.text("settingRowDetail").contains(" Downloading… "));
    EXPECT_TRUE(view.text("settingRowDetail").endsWith("%"));
    EXPECT_TRUE(view.shown("modelCancel"));
    EXPECT_FALSE(view.shown("modelDownload"));
    view.save("ModelFilesRow-downloading");

    view.click("modelCancel");
    ASSERT_TRUE(test::waitUntil([&] { return files->state().kind == ModelFiles::State::Case::missing; }, 20s));
    view.settle();
    EXPECT_TRUE(view.shown("modelDownload"));
    EXPECT_FALSE(view.shown("downloadProgress"));
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST_F(ModelFilesRowView, ReadyFilesOfferShowAndDeleteWithTheirSize) {
    model.install(root.path());
    auto files = model.files(root.path());
    files->check(false);
    ASSERT_TRUE(test::waitUntil([&] { return files->ready(); }, 20s));
    test::SettingsScene view(QStringLiteral(QUILLORA_TEST_DATA "/settings/ModelFilesRowScene.qml"),
                             {{QStringLiteral("files"), QVariant::fromValue(files.get())},
                              {QStringLiteral("statusKind"), QStringLiteral("armenian")}},
                             {640, 300});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    EXPECT_TRUE(view.shown("modelShow"));
    EXPECT_EQ(view.text("modelShow"), "Show in Files");
    EXPECT_TRUE(view.shown("modelDelete"));
    EXPECT_FALSE(view.shown("modelDownload"));
    view.save("ModelFilesRow-ready");

    auto* row = view.find("row");
    ASSERT_TRUE(row);
    auto* backend = row->property("backend").value<ModelFilesRowBackend*>();
    ASSERT_TRUE(backend);
    QStringList revealed;
    backend->reveal = [&](const QString& path) { revealed << path; };
    view.click("modelShow");
    EXPECT_EQ(revealed, QStringList{files->directory()});

    view.click("modelDelete");
    EXPECT_EQ(view.text("deleteTitle"), "Delete the Armenian speech model?");
    EXPECT_EQ(view.text("deleteMessage"),
              "Dictation in Armenian stops working until you download it again (" + fileSize(files->bytes()) + ").");
    view.save("ModelFilesRow-confirm-delete");
    view.click("deleteConfirm");
    EXPECT_EQ(files->state(), ModelFiles::State::missing());
    ASSERT_TRUE(test::waitUntil([&] { return !QDir(files->directory()).exists(); }, 20s));
    view.settle();
    EXPECT_TRUE(view.shown("modelDownload"));
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST(ModelFilesTexts, DescribeEachStateAndUpdate) {
    test::TempFolder root;
    test::SmallModel model{ModelSpec::language(), 20'000};
    auto files = model.files(root.path());
    const QString size = fileSize(files->bytes());
    EXPECT_EQ(ModelFilesTexts::languageModelStatus(*files, false),
              "Needs downloading (" + size +
                  "). Until then, Local model cleanup falls back to Simple, and layout and "
                  "picking what you’re writing don’t run.");
    EXPECT_TRUE(ModelFilesTexts::languageModelStatus(*files, true)
                    .endsWith("With both models loaded Quillora uses about 5–6 GB, a lot for this computer’s memory."));
    EXPECT_FALSE(ModelFilesTexts::updateStatus(*files));
    EXPECT_EQ(ModelFilesTexts::withUpdate(*files, "Status"), "Status");

    ModelUpdateMenuItem item(QStringLiteral("Cleanup Model"), *files);
    EXPECT_FALSE(item.entry());
    QAction action;
    item.apply(action);
    EXPECT_FALSE(action.isVisible());
}

TEST(ModelFilesTexts, AnEarlierRevisionOffersTheUpdateInTheRowAndTheMenu) {
    test::TempFolder root;
    test::SmallModel newest{ModelSpec::language(), 30'000};
    test::SmallModel earlier(newest.spec);
    earlier.spec.revision = QStringLiteral("earlier");
    earlier.spec.earlier.clear();
    newest.spec.earlier = {earlier.spec};
    earlier.install(root.path());
    auto files = newest.files(root.path());
    files->check(false);
    ASSERT_TRUE(test::waitUntil([&] { return files->ready(); }, 20s));
    ASSERT_TRUE(files->update());
    const QString size = fileSize(files->bytes());
    EXPECT_EQ(ModelFilesTexts::withUpdate(*files, "Ready."),
              "Ready. A newer version is available (" + size + "). This one keeps working until you update.");
    ModelUpdateMenuItem item(QStringLiteral("Cleanup Model"), *files);
    ASSERT_TRUE(item.entry());
    EXPECT_EQ(item.entry()->text, "Update Cleanup Model (" + size + ")");
    EXPECT_TRUE(item.entry()->button);
}

}  // namespace
}  // namespace quillora
