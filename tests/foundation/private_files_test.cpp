/*
 * Runs PrivateFiles on real temporary folders and reads the permission bits back from disk. The
 * first half creates folders and files and expects 0700 and 0600 whatever the process umask is.
 * The second half loosens an existing tree with chmod, calls tighten on its root and checks both
 * the returned count and the resulting modes. Symbolic links, a root owned by another user and a
 * root that is no folder mark where tightening has to stop.
 */
#include "foundation/private_files.h"

#include "foundation/diagnostics.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "support/umask_guard.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

namespace quillora {
namespace {

int mode(const QString& path) { return test::modeOf(QFile::encodeName(path).constData()); }

class PrivateFilesUnderUmask : public ::testing::TestWithParam<mode_t> {};

TEST_P(PrivateFilesUnderUmask, FoldersAndFilesAreTheOwnersOnly) {
    test::TempFolder folder;
    // Constructed after the temporary folder, so that folder is made before the mask applies. With
    // mask 0277 a plain mkdir with 0700 would end as 0500, and a file opened with 0600 as 0400, so
    // the bits can't be left to the creation call alone.
    const test::UmaskGuard mask(GetParam());
    const QString deep = folder.filePath(QStringLiteral("a/b/c"));
    ASSERT_TRUE(PrivateFiles::makeFolder(deep));
    // The parents made on the way are checked too, not just the last folder.
    for (const char* name : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode(folder.filePath(QLatin1String(name))), 0700) << name;

    const QString file = deep + QStringLiteral("/file");
    // The descriptor is open for writing and belongs to the caller, who has to close it.
    const int fd = PrivateFiles::createFile(file);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    EXPECT_EQ(mode(file), 0600);

    const QString empty = deep + QStringLiteral("/empty");
    ASSERT_TRUE(PrivateFiles::createEmptyFile(empty));
    EXPECT_EQ(mode(empty), 0600);
    // An existing file is neither truncated nor refused.
    ASSERT_TRUE(PrivateFiles::createEmptyFile(file));
    EXPECT_EQ(test::readFile(file), QByteArray("abc"));
}

// No mask, the common one, and one that would take the owner's own bits away.
INSTANTIATE_TEST_SUITE_P(Masks, PrivateFilesUnderUmask, ::testing::Values(mode_t(0), mode_t(022), mode_t(0277)));

// A mode passed to open only counts when the file is created. A file that already exists at 0644
// would keep that mode through truncation, so createFile has to set 0600 on it as well. Unlike
// createEmptyFile, it also drops the old contents.
TEST(PrivateFiles, ATruncatedFileLosesTheModeItHad) {
    test::TempFolder folder;
    const QString file = folder.filePath(QStringLiteral("open"));
    test::writeFile(file, "old contents");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    const int fd = PrivateFiles::createFile(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(mode(file), 0600);
    EXPECT_EQ(QFileInfo(file).size(), 0);
}

// The tree holds two links that lead out of it, one to a file and one to a folder. chmod follows
// links, so a walk that didn't tell them apart would change the targets in the other folder.
TEST(PrivateFiles, TighteningATreeFollowsNoLinkAndCountsWhatChanged) {
    test::TempFolder root;
    test::TempFolder outside;
    const QString outsideFile = outside.filePath(QStringLiteral("theirs"));
    test::writeFile(outsideFile, "not ours");
    ASSERT_EQ(::chmod(QFile::encodeName(outsideFile).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(outside.path()).constData(), 0755), 0);

    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("Audio/deeper"))));
    test::writeFile(root.filePath(QStringLiteral("History.store")), "s");
    test::writeFile(root.filePath(QStringLiteral("Audio/one.wav")), "w");
    test::writeFile(root.filePath(QStringLiteral("Audio/deeper/two.wav")), "w");
    test::writeFile(root.filePath(QStringLiteral("already")), "p");
    // The empty name stands for the root itself, which has to be tightened along with what it
    // holds.
    for (const char* name : {"", "Audio", "Audio/deeper"})
        ASSERT_EQ(::chmod(QFile::encodeName(root.filePath(QLatin1String(name))).constData(), 0755), 0);
    for (const char* name : {"History.store", "Audio/one.wav"})
        ASSERT_EQ(::chmod(QFile::encodeName(root.filePath(QLatin1String(name))).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root.filePath(QStringLiteral("Audio/deeper/two.wav"))).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root.filePath(QStringLiteral("already"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(outsideFile, root.filePath(QStringLiteral("Audio/link.wav"))));
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath(QStringLiteral("linked-folder"))));

    // Six is three folders at 0755 (the root, Audio, Audio/deeper) plus three files (two at 0644,
    // one at 0666). The file already at 0600 and the two links don't count.
    EXPECT_EQ(PrivateFiles::tighten(root.path()), 6);
    for (const char* name : {"", "Audio", "Audio/deeper"})
        EXPECT_EQ(mode(root.filePath(QLatin1String(name))), 0700) << name;
    for (const char* name : {"History.store", "Audio/one.wav", "Audio/deeper/two.wav", "already"})
        EXPECT_EQ(mode(root.filePath(QLatin1String(name))), 0600) << name;
    EXPECT_EQ(mode(outsideFile), 0644);
    EXPECT_EQ(mode(outside.path()), 0755);
    // A second run finds nothing left to change, so the count is 0.
    EXPECT_EQ(PrivateFiles::tighten(root.path()), 0);
}

// A data root moved elsewhere and linked back: the folder it names is tightened when it is the user's.
TEST(PrivateFiles, ARootThatIsALinkTightensTheUsersOwnFolderOnly) {
    const struct {
        const char* name;
        bool someoneElses;
    } cases[] = {{"own folder", false}, {"another user's folder", true}};
    for (const auto& c : cases) {
        test::TempFolder place;
        const QString target = place.filePath(QStringLiteral("Quillora"));
        const QString link = place.filePath(QStringLiteral("link"));
        ASSERT_TRUE(QDir().mkpath(target + QStringLiteral("/Audio")));
        const QString recording = target + QStringLiteral("/Audio/one.wav");
        test::writeFile(recording, "w");
        for (const QString& folder : {target, target + QStringLiteral("/Audio")})
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(recording).constData(), 0644), 0);
        // Only the folder itself changes hands; Audio and the recording still belong to the user
        // running the test. Their modes staying put later shows that the walk stops at the root's
        // owner. Without root rights chown fails and the test ends as skipped, after the first
        // case has already been checked.
        if (c.someoneElses && ::chown(QFile::encodeName(target).constData(), 65534, 65534) != 0)
            GTEST_SKIP() << "giving a folder to another user needs root";
        ASSERT_TRUE(QFile::link(target, link));

        // The capture has to be in place before tighten runs, since the message about the other
        // owner is logged during that call.
        test::LogCapture log(Diagnostics::history().categoryName());
        const int changed = PrivateFiles::tighten(link);
        const auto lines = log.messages();
        const bool said = std::any_of(lines.begin(), lines.end(), [](const auto& m) {
            return m.text.contains(QStringLiteral("another user owns"));
        });
        EXPECT_EQ(said, c.someoneElses) << c.name;
        // Three is the target, its Audio folder and the recording. The link adds nothing to the
        // count.
        EXPECT_EQ(changed, c.someoneElses ? 0 : 3) << c.name;
        EXPECT_EQ(mode(recording), c.someoneElses ? 0644 : 0600) << c.name;
        EXPECT_EQ(mode(target), c.someoneElses ? 0755 : 0700) << c.name;
        // The target is at 0700 or 0755 here, so 0777 can only be the link's own mode.
        EXPECT_EQ(test::modeOf(QFile::encodeName(link).constData()), 0777) << c.name;
    }
}

TEST(PrivateFiles, ARootThatIsNoFolderIsLeftAlone) {
    test::TempFolder folder;
    const QString file = folder.filePath(QStringLiteral("file"));
    test::writeFile(file, "x");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    // A root that is a plain file and one that doesn't exist both give 0 rather than an error
    // value, so the count alone can't tell them from a tree that was already tight.
    EXPECT_EQ(PrivateFiles::tighten(file), 0);
    EXPECT_EQ(PrivateFiles::tighten(folder.filePath(QStringLiteral("missing"))), 0);
    EXPECT_EQ(mode(file), 0644);
    // A folder can't be made below a plain file, and makeFolder reports that as false.
    EXPECT_FALSE(PrivateFiles::makeFolder(file + QStringLiteral("/below")));
}

}  // namespace
}  // namespace quillora
