#include "action_fixtures.h"

#include <QDir>
#include <QFileInfo>

namespace quillora {
namespace {

// Show in Files asks the desktop's file manager for the file; a desktop without one opens the
// file's folder instead, and one with it opens nothing more.
TEST(DBusFileManager, ShowsTheFileOrElseOpensItsFolder) {
    test::TempFolder folder;
    const QString file = folder.filePath(QStringLiteral("take.wav"));
    QList<QUrl> opened;
    const auto open = [&](const QUrl& url) { opened << url; };

    test::PrivateBus bare;
    ASSERT_TRUE(bare.isRunning());
    DBusFileManager without(bare.connect(QStringLiteral("application")), open);
    without.reveal(file);
    EXPECT_TRUE(test::ActionFixture::eventually([&] { return !opened.isEmpty(); }, 10000));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(folder.path()).absoluteFilePath())});

    opened.clear();
    test::FileManagerOnBus desktop;
    ASSERT_TRUE(desktop.ready());
    DBusFileManager with(desktop.bus.connect(QStringLiteral("shown")), open);
    with.reveal(file);
    EXPECT_EQ(desktop.shownPaths(), QStringList{file});
    EXPECT_TRUE(opened.isEmpty());
}

}  // namespace
}  // namespace quillora
