#include "flow_fixture.h"

#include <QUrl>

namespace quillora::test {
namespace {

// Every message at the default level and above, of every category, while it lives.
class AllMessages {
public:
    AllMessages() { m_previous = qInstallMessageHandler(&AllMessages::handle); }
    ~AllMessages() { qInstallMessageHandler(m_previous); }
    AllMessages(const AllMessages&) = delete;
    AllMessages& operator=(const AllMessages&) = delete;
    [[nodiscard]] QStringList lines() const {
        std::lock_guard lock(mutex());
        return s_lines;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtDebugMsg) return;
        std::lock_guard lock(mutex());
        s_lines << QStringLiteral("%1: %2").arg(QLatin1String(context.category ? context.category : "default"), text);
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

class DictationLoggingTest : public FlowFixture {};

// What the user says, the window it goes to and where the data lives are the user's: the journal gets
// none of them, whichever way a dictation ends.
TEST_F(DictationLoggingTest, NoTranscriptWindowTitleFieldTextOrHomePathReachesTheLog) {
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(folder.path()));
    const QString transcript = QStringLiteral("meet Zebulon at the quarry");
    const QString title = QStringLiteral("Plans for Zebulon — Notes");
    const QString fieldText = QStringLiteral("Dear Xanthippe,");
    seams.speech->text = transcript;
    seams.windows->window =
        FocusedWindow{QStringLiteral("org.example.Editor"), title,
                      QUrl::fromLocalFile(folder.filePath(QStringLiteral("Documents/plans.txt"))), std::nullopt};
    seams.windows->field = FieldText(FieldWindow{}, fieldText, QString(), QString());
    AllMessages messages;
    dictate(1.0);
    make();
    // A save that fails names the store's file in its error; the home folder must not show.
    model->begin(environment(), clock.now());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
    lock = std::make_unique<StoreLock>(storePath());
    clock.advance(1.0);
    model->finish();
    settle();
    lock.reset();
    // Each further end on a fresh model and store, as one application run after another.
    make();
    seams.speech->results.push_back(std::unexpected(SpeechFailure(SpeechFault{QStringLiteral("The file is damaged")})));
    dictate(1.0);
    make();
    dictate(0.1);
    qputenv("HOME", home);

    const QStringList lines = messages.lines();
    EXPECT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        for (const QString& secret :
             {QStringLiteral("Zebulon"), QStringLiteral("Xanthippe"), QStringLiteral("quarry"), folder.path()})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

}  // namespace
}  // namespace quillora::test
