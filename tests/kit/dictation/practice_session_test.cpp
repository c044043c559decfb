#include "kit/dictation/practice_session.h"

#include "support/temp_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace quillora;

namespace {

void write(const QString& path, const QByteArray& content = "RIFF") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

bool exists(const QString& path) {
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

class PracticeSessionTest : public ::testing::Test {
protected:
    test::TempFolder temp;
    QString folder = temp.filePath("Quillora-Practice");

    std::unique_ptr<PracticeSession> make() {
        auto created = PracticeSession::create(folder);
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().message());
        return created ? std::move(*created) : nullptr;
    }
    // Names a recording and puts a file where the recorder would write it.
    QString record(PracticeSession& s, const QUuid& recording) {
        const QString path = s.audioURL(recording).toLocalFile();
        write(path);
        return path;
    }
};

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

}  // namespace

TEST_F(PracticeSessionTest, SweepsOnlyRegularWavFilesAndFollowsNoLink) {
    ASSERT_TRUE(QDir().mkpath(folder));
    test::TempFolder outside;
    const QString precious = outside.filePath("precious.wav");
    write(precious);
    write(folder + "/A.wav");
    write(folder + "/.hidden.wav");
    write(folder + "/B.WAV");
    write(folder + "/notes.txt");
    write(folder + "/.wav");
    ASSERT_TRUE(QDir().mkpath(folder + "/empty"));
    ASSERT_TRUE(QDir().mkpath(folder + "/folder.wav"));
    ASSERT_EQ(symlink(QFile::encodeName(precious).constData(), QFile::encodeName(folder + "/link.wav").constData()), 0);
    ASSERT_EQ(
        symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(folder + "/dir.wav").constData()), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(folder + "/pipe.wav").constData(), 0600), 0);

    auto session = make();
    ASSERT_TRUE(session);

    struct Expect {
        const char* name;
        bool kept;
    };
    for (const auto& [name, kept] : {Expect{"A.wav", false},
                                     {".hidden.wav", false},
                                     {"B.WAV", true},
                                     {"notes.txt", true},
                                     {".wav", true},
                                     {"empty", true},
                                     {"folder.wav", true},
                                     {"link.wav", true},
                                     {"dir.wav", true},
                                     {"pipe.wav", true}}) {
        EXPECT_EQ(exists(folder + "/" + name), kept) << name;
    }
    EXPECT_TRUE(QFileInfo::exists(precious)) << "a link's target is never touched";
}

TEST_F(PracticeSessionTest, RefusesAFolderThatIsALink) {
    test::TempFolder elsewhere;
    write(elsewhere.filePath("someone.wav"));
    ASSERT_EQ(symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(folder).constData()), 0);
    const auto created = PracticeSession::create(folder);
    ASSERT_FALSE(created.has_value());
    EXPECT_TRUE(created.error());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("someone.wav")));
}

TEST_F(PracticeSessionTest, CreatesThePathPrivateAndTightensAnOpenFolderOfOurs) {
    folder = temp.filePath("deep/er/Quillora-Practice");
    ASSERT_TRUE(make());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(temp.filePath("deep")), 0700u);

    folder = temp.filePath("open");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0777), 0);
    ASSERT_TRUE(make());
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(PracticeSessionTest, FailsWithTheFileSystemErrorUnderARegularFile) {
    write(temp.filePath("plain"));
    const auto created = PracticeSession::create(temp.filePath("plain/Practice"));
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), std::make_error_code(std::errc::not_a_directory));
    EXPECT_FALSE(created.error().message().empty());
}

TEST_F(PracticeSessionTest, NamesRecordingsByTheirUpperCaseIdWithoutCreatingThem) {
    auto session = make();
    const QUuid id("12345678-9abc-def0-1234-56789abcdef0");
    const QUrl url = session->audioURL(id);
    EXPECT_EQ(url.toLocalFile(), folder + "/12345678-9ABC-DEF0-1234-56789ABCDEF0.wav");
    EXPECT_TRUE(url.isLocalFile());
    EXPECT_FALSE(exists(url.toLocalFile()));
    EXPECT_EQ(session->directory().toLocalFile(), folder);
}

TEST_F(PracticeSessionTest, CloseKeepsPinnedRecordingsAndDeletesTheRest) {
    auto session = make();
    const auto run = session->begin();
    const QUuid kept = QUuid::createUuid(), dropped = QUuid::createUuid(), neverWritten = QUuid::createUuid();
    const QString keptPath = record(*session, kept);
    const QString droppedPath = record(*session, dropped);
    session->audioURL(neverWritten);
    session->pin(kept);
    session->pin(kept);
    session->finish(QUuid::createUuid(), run, QString("first"));
    ASSERT_EQ(session->transcript(), "first");

    session->close();
    EXPECT_EQ(session->id(), std::nullopt);
    EXPECT_EQ(session->transcript(), "");
    EXPECT_FALSE(exists(droppedPath));
    EXPECT_TRUE(exists(keptPath));
    EXPECT_FALSE(session->accepts(run));

    write(droppedPath);
    session->close();
    EXPECT_TRUE(exists(droppedPath)) << "a deleted recording is forgotten";
    EXPECT_TRUE(exists(keptPath));

    session->finish(kept, run, QString("late"));
    EXPECT_EQ(session->transcript(), "") << "a finish after close keeps no text";
    EXPECT_FALSE(exists(keptPath)) << "the pinned recording goes at its own finish";
}

TEST_F(PracticeSessionTest, FinishKeepsTextOnlyForTheCurrentRun) {
    auto session = make();
    const auto earlier = session->begin();
    const auto current = session->begin();
    EXPECT_NE(earlier, current);
    EXPECT_FALSE(session->accepts(earlier));
    EXPECT_TRUE(session->accepts(current));

    struct Step {
        QUuid run;
        std::optional<QString> text;
        QString transcript;
    };
    for (const auto& step : {Step{current, QString("hello"), "hello"}, Step{current, std::nullopt, "hello"},
                             Step{earlier, QString("stale"), "hello"}, Step{current, QString(""), ""}}) {
        const QUuid recording = QUuid::createUuid();
        const QString path = record(*session, recording);
        session->pin(recording);
        session->finish(recording, step.run, step.text);
        EXPECT_EQ(session->transcript(), step.transcript);
        EXPECT_FALSE(exists(path)) << "the file goes whatever the run";
    }
}

TEST_F(PracticeSessionTest, BeginClosesTheEarlierRunsUnpinnedFiles) {
    auto session = make();
    session->begin();
    const QString path = record(*session, QUuid::createUuid());
    session->begin();
    EXPECT_FALSE(exists(path));
}

TEST_F(PracticeSessionTest, NeverDeletesWhatReplacedARecordingOrFollowsItsLink) {
    auto session = make();
    test::TempFolder outside;
    const QString target = outside.filePath("target.wav");
    write(target);
    const QUuid linked = QUuid::createUuid(), replaced = QUuid::createUuid();
    const QString linkPath = session->audioURL(linked).toLocalFile();
    const QString dirPath = session->audioURL(replaced).toLocalFile();
    ASSERT_EQ(symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(dirPath));

    session->finish(linked, QUuid(), std::nullopt);
    session->close();
    EXPECT_TRUE(QFileInfo::exists(target));
    EXPECT_TRUE(exists(linkPath));
    EXPECT_TRUE(QFileInfo(dirPath).isDir());
}

TEST_F(PracticeSessionTest, KeepsTheEntryWhenDeletionFailsAndRetriesLater) {
    if (geteuid() == 0) GTEST_SKIP() << "root may delete from a read-only folder";
    auto session = make();
    const QUuid recording = QUuid::createUuid();
    const QString path = record(*session, recording);
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0500), 0);
    session->close();
    EXPECT_TRUE(exists(path));
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0700), 0);
    session->close();
    EXPECT_FALSE(exists(path));
}

TEST(PracticeSessionFolder, LivesInThePrivateRuntimeFolderElseTheUserCache) {
    test::TempFolder runtime;
    ASSERT_EQ(chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    test::TempFolder home;
    {
        ScopedEnv env("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        EXPECT_EQ(PracticeSession::defaultDirectory(), runtime.path() + "/Quillora-Practice");
    }
    ScopedEnv cache("XDG_CACHE_HOME", QFile::encodeName(home.path()));
    for (const QByteArray& unusable :
         {QByteArray(), QByteArray("relative/run"), QByteArray("/tmp"), QFile::encodeName(home.filePath("missing"))}) {
        ScopedEnv env("XDG_RUNTIME_DIR", unusable);
        EXPECT_EQ(PracticeSession::defaultDirectory(), home.path() + "/Quillora-Practice") << unusable.constData();
    }
}
