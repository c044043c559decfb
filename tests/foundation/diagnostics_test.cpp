#include "foundation/diagnostics.h"

#include "support/temp_folder.h"

#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

using namespace quillora;

TEST(Diagnostics, WithoutHomeHidesTheHomeFolderWhereverItAppears) {
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/home/someone/");
    const QString line = Diagnostics::withoutHome(
        QStringLiteral("Cannot open /home/someone/.local/share/Quillora/History.store for /home/someone"));
    qputenv("HOME", "/");
    const QString rootHome = Diagnostics::withoutHome(QStringLiteral("/var/lib/x"));
    qputenv("HOME", home);
    EXPECT_EQ(line, QStringLiteral("Cannot open <private>/.local/share/Quillora/History.store for <private>"));
    EXPECT_EQ(rootHome, QStringLiteral("/var/lib/x"));
}

TEST(Diagnostics, ABareExecutableLogsUnderTheBuiltInSubsystem) {
    EXPECT_EQ(Diagnostics::subsystem(), "app.travun.quillora.Quillora");
    EXPECT_STREQ(Diagnostics::history().categoryName(), "app.travun.quillora.Quillora.History");
    EXPECT_STREQ(Diagnostics::timing().categoryName(), "app.travun.quillora.Quillora.Timing");
    EXPECT_EQ(&Diagnostics::audio(), &Diagnostics::audio());
}

namespace {

// Points stderr at a file for the life of the object.
class CapturedStderr {
public:
    CapturedStderr() : m_saved(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        const int fd = ::open(m_folder.filePath("stderr").toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0600);
        dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    [[nodiscard]] QByteArray text() const {
        std::fflush(stderr);
        QFile file(m_folder.filePath("stderr"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    test::TempFolder m_folder;
    int m_saved;
};

}  // namespace

TEST(Diagnostics, MessagesGoToStderrWithTheirCategoryWhenStderrIsNotTheJournal) {
    // A journal stream that is not this process's stderr, as when the output was redirected.
    qputenv("JOURNAL_STREAM", "1:1");
    CapturedStderr captured;
    Diagnostics::installMessageHandler();
    qCInfo(Diagnostics::languages()).noquote() << "Kept" << 3;
    qCCritical(Diagnostics::audio()).noquote() << "broken";
    qInstallMessageHandler(nullptr);
    qunsetenv("JOURNAL_STREAM");

    EXPECT_EQ(captured.text(),
              "app.travun.quillora.Quillora.Languages: Kept 3\napp.travun.quillora.Quillora.Audio: broken\n");
}
