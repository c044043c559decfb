/*
 * Checks the `--verify-audio` command in two ways. The early tests start the application binary as
 * a child process and look at its exit status and output streams, using argument lists that fail
 * before a model is needed. The fixture tests call `PackagedEngineSelfTest::run` inside the test
 * process, with a tiny speech model and a spoken recording that `SetUp` puts in a temporary
 * folder. Status 0 means a result was written, 1 a failure with a one-line reason, and 2 a wrong
 * number of arguments.
 */
#include "app/shell/packaged_engine_self_test.h"

#include "foundation/defaults.h"
#include "kit/recognition/speech_languages.h"
#include "speech/small_model.h"
#include "support/async_test.h"
#include "support/spoken_recording.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "tiny_asr_model.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

struct ProcessRun {
    // Stays -1 when the process crashes or does not end in time, so such a run can't match an
    // expected 1 or 2.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The installed binary with no display and a home of its own, so it finds no model.
ProcessRun runBinary(const QStringList& arguments, const QString& home) {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.insert("HOME", home);
    // Set as well as HOME, because XDG paths inherited from the session would otherwise take
    // precedence over it.
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("XDG_CONFIG_HOME", home + "/config");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QUILLORA_APP_BINARY), arguments);
    // On a timeout the QProcess destructor kills the child. The empty result would pass the checks
    // for no output, so the status is what fails the test.
    if (!process.waitForFinished(60000)) return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

TEST(PackagedEngineSelfTest, AWrongArgumentCountEndsWithTwoAndNoOutput) {
    test::TempFolder home;
    const QString out = home.filePath("out.json");
    // After the flag come an audio file, an output and an optional language. The last case has
    // three arguments in total, as a valid call does, but only one after the flag, so it must
    // still end with 2.
    const std::vector<QStringList> cases{
        {"--verify-audio"},
        {"--verify-audio", "a.wav"},
        {"--verify-audio", "a.wav", out, "en", "extra"},
        {"--ignored", "--verify-audio", "a.wav"},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProcessRun ran = runBinary(arguments, home.path());
        EXPECT_EQ(ran.status, 2);
        EXPECT_TRUE(ran.out.isEmpty());
        EXPECT_TRUE(ran.err.isEmpty()) << ran.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// A failure prints its one line and nothing else, and leaves an earlier result as it was.
TEST(PackagedEngineSelfTest, AFailureWritesOnlyItsLineAndKeepsTheEarlierResult) {
    test::TempFolder home;
    const QString out = home.filePath("out.json");
    test::writeFile(out, "earlier");
    struct Case {
        QStringList arguments;
        QByteArray line;  // the line's start
    };
    // The recording is missing in both cases, so the second one also shows that an unknown
    // language is reported ahead of the missing file. Its text is compared in full, while the
    // first leaves the reason open.
    const std::vector<Case> cases{
        {{"--verify-audio", "missing.wav", out}, "Packaged engine verification failed: "},
        {{"--verify-audio", "missing.wav", out, "Klingon"},
         "Packaged engine verification failed: “Klingon” isn’t a language Quillora recognises.\n"},
    };
    for (const auto& [arguments, line] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProcessRun ran = runBinary(arguments, home.path());
        EXPECT_EQ(ran.status, 1);
        EXPECT_TRUE(ran.out.isEmpty());
        EXPECT_TRUE(ran.err.startsWith(line)) << ran.err.toStdString();
        EXPECT_EQ(ran.err.count('\n'), 1) << ran.err.toStdString();
        EXPECT_EQ(test::readFile(out), "earlier");
    }
    // Nothing of the application ran: no settings, history or model folders appeared.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("config/Quillora")));
    EXPECT_FALSE(QFileInfo::exists(home.filePath("data/Quillora/History.store")));
}

class SelfTestOnATinyModel : public ::testing::Test {
protected:
    void SetUp() override {
        const auto tiny = ml::test::sharedTinyAsrModel("self-test");
        // A skip in `SetUp` keeps the test body from running, so no test sees a half-filled
        // `setup`.
        if (tiny.empty()) GTEST_SKIP() << "the tokenizer test data is not installed";
        setup.root = root.path();
        setup.speech =
            test::installedCopy(ModelSpec::speech(), QDir(QString::fromStdString(tiny.string())), root.path());
        setup.delivery = ModelDelivery::cloudflare;
        setup.defaultsFile = root.filePath("Defaults.json");
        spoken = root.filePath("spoken.wav");
        ASSERT_TRUE(test::writeSpokenRecording(spoken, "Send the report tonight."));
    }

    // Takes only what follows the flag and puts a program name in front, which `run` is given here
    // but QProcess adds by itself in `runBinary`. The result is -1 if the task sets no status
    // within 120 seconds.
    int check(const QStringList& after, QString* line) {
        QStringList arguments{"quillora", "--verify-audio"};
        arguments << after;
        std::optional<int> status;
        EXPECT_TRUE(test::runTask(PackagedEngineSelfTest::run(arguments, setup, line), status, 120s).finished);
        return status.value_or(-1);
    }

    test::TempFolder root;
    PackagedEngineSelfTest::Setup setup;
    QString spoken;
};

TEST_F(SelfTestOnATinyModel, WritesTheRecognitionAsCompactJsonInFieldOrder) {
    const QString out = root.filePath("out.json");
    // JSON text can't contain a raw NUL, so one left over from these 4096 bytes would show that
    // the old file was overwritten without being cut.
    test::writeFile(out, QByteArray(4096, '\0'));
    QString line;
    // The language is given by its name here, and the result must hold the code "en".
    ASSERT_EQ(check({spoken, out, "English"}, &line), 0) << line.toStdString();
    EXPECT_TRUE(line.isEmpty());
    const QByteArray written = test::readFile(out);
    EXPECT_FALSE(written.contains('\n'));
    const QJsonObject object = QJsonDocument::fromJson(written).object();
    EXPECT_EQ(object.value("language").toString(), "en");
    // Replaced whole: nothing of the longer earlier file is left.
    EXPECT_FALSE(written.contains('\0'));
    // Field order is read from the raw bytes, because QJsonObject sorts its keys and would hide
    // the order in which they were written.
    QStringList order;
    for (const char* key : {"\"text\"", "\"seconds\"", "\"language\"", "\"languageCertainty\"", "\"stats\""})
        order << QString::number(written.indexOf(key));
    QStringList sorted = order;
    // Sorted as numbers, since as text "100" would come before "20".
    std::ranges::sort(sorted, {}, [](const QString& n) { return n.toInt(); });
    EXPECT_EQ(order, sorted) << written.toStdString();
    // A missing key has position -1. If "text" were missing, -1 would stand first and still count
    // as sorted, so this needs its own check.
    EXPECT_FALSE(order.contains("-1")) << written.toStdString();
}

// Armenian needs its adapter: asked for, or the only stored language, the check fails once the
// speech model has loaded, and the settings file is left as it was.
TEST_F(SelfTestOnATinyModel, ArmenianWithoutItsAdapterFailsAndLeavesTheSettings) {
    Defaults(setup.defaultsFile).set(SpeechLanguages::key, QStringList{"hy"});
    const QByteArray settings = test::readFile(setup.defaultsFile);
    for (const QStringList& after :
         {QStringList{spoken, root.filePath("out.json"), "hy"}, QStringList{spoken, root.filePath("out.json")}}) {
        // Shows 3 for the pass that names "hy" and 2 for the one that leaves the choice to the
        // stored languages.
        SCOPED_TRACE(after.size());
        QString line;
        EXPECT_EQ(check(after, &line), 1);
        EXPECT_TRUE(line.startsWith("Packaged engine verification failed: ")) << line.toStdString();
        EXPECT_FALSE(QFileInfo::exists(root.filePath("out.json")));
    }
    EXPECT_EQ(test::readFile(setup.defaultsFile), settings);
}

TEST_F(SelfTestOnATinyModel, AnOutputInAMissingFolderFails) {
    QString line;
    // The recording, model and language are all usable here, which leaves the write as the step
    // that fails.
    EXPECT_EQ(check({spoken, root.filePath("nowhere/out.json"), "en"}, &line), 1);
    EXPECT_TRUE(line.startsWith("Packaged engine verification failed: The result couldn’t be written"))
        << line.toStdString();
}

// A pipe or device at the output path is written into, never replaced by a file: run as root with
// /dev/null as the output, a rename would break /dev/null for everyone.
TEST_F(SelfTestOnATinyModel, AnOutputThatIsAPipeIsWrittenInPlace) {
    const QString out = root.filePath("result.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(out).constData(), 0600), 0);
    // Both ends held here, so the check's writer never waits for a reader.
    const int fd = ::open(QFile::encodeName(out).constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    QString line;
    EXPECT_EQ(check({spoken, out, "en"}, &line), 0) << line.toStdString();
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(out).constData(), &info), 0);
    // A rename over the path would have left a regular file here.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    QByteArray written(65536, '\0');
    // The descriptor is non-blocking, so an empty pipe gives -1 and fails the next check instead
    // of hanging the test.
    const auto got = ::read(fd, written.data(), std::size_t(written.size()));
    ::close(fd);
    ASSERT_GT(got, 0);
    // Cut to the bytes received, as the trailing NULs would make the JSON invalid.
    written.resize(got);
    EXPECT_EQ(QJsonDocument::fromJson(written).object().value("language").toString(), "en") << written.toStdString();
}

// Files that are there but damaged are named as damaged, not as missing.
TEST_F(SelfTestOnATinyModel, ADamagedModelFileIsNamedAsDamaged) {
    const QString config = setup.speech.directory(root.path()) + QStringLiteral("/config.json");
    QByteArray bytes = test::readFile(config);
    ASSERT_FALSE(bytes.isEmpty());
    // Swaps one byte for a different one and keeps the length, so the damage can't be noticed from
    // the file size.
    bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == ' ' ? '\t' : ' ';
    test::writeFile(config, bytes);
    QString line;
    EXPECT_EQ(check({spoken, root.filePath("out.json"), "en"}, &line), 1);
    EXPECT_EQ(line,
              QStringLiteral("Packaged engine verification failed: The model file config.json is damaged: its "
                             "contents don’t match the model’s list. Open Quillora to download the model again."));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("out.json")));
}

}  // namespace
}  // namespace quillora
