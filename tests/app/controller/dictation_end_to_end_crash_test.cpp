#include "app/capture/capture_model.h"
#include "controller_fixture.h"
#include "desktop/insertion/text_insertion.h"
#include "kit/history/history_store.h"
#include "support/crash_child.h"
#include "support/pulse_fixture.h"
#include "support/wav_probe.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <thread>

namespace quillora {
namespace {

using namespace std::chrono_literals;

constexpr auto rootVariable = "QUILLORA_CRASH_DICTATION_ROOT";
constexpr auto stallVariable = "QUILLORA_CRASH_DICTATION_STALL";

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// The scripted engine, except that a recognition of a whole recording never answers: the child is
// killed while it recognises.
class StalledEngine final : public SpeechEngine {
public:
    explicit StalledEngine(std::shared_ptr<test::ScriptedEngine> inner) : m_inner(std::move(inner)) {}

    [[nodiscard]] bool isLoaded() const override { return m_inner->isLoaded(); }
    [[nodiscard]] bool inUse() const override { return m_inner->inUse(); }
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override { return m_inner->pin(); }
    QCoro::Task<std::expected<Loaded, SpeechError>> load(QString directory, std::stop_token stop) override {
        return m_inner->load(std::move(directory), std::move(stop));
    }
    QCoro::Task<std::expected<void, SpeechError>> attachAdapter(Language language, QString directory,
                                                                std::stop_token stop) override {
        return m_inner->attachAdapter(std::move(language), std::move(directory), std::move(stop));
    }
    void writeNumbersAsDigits(bool on) override { m_inner->writeNumbersAsDigits(on); }
    void removeAdapter() override { m_inner->removeAdapter(); }
    bool unload() override { return m_inner->unload(); }
    QCoro::Task<std::expected<void, SpeechError>> ensureLoaded(Check checking, std::stop_token stop) override {
        return m_inner->ensureLoaded(std::move(checking), std::move(stop));
    }
    void move(const QString& directory) override { m_inner->move(directory); }
    [[nodiscard]] bool recognizes(const Language& language, const QString& directory) const override {
        return m_inner->recognizes(language, directory);
    }
    QCoro::Task<std::expected<Recognition, SpeechError>> transcribe(QString, QString, QList<Language>,
                                                                    std::stop_token) override {
        return stall();
    }
    QCoro::Task<std::expected<Recognition, SpeechError>> transcribeWithUpdates(QString, QString, QList<Language>,
                                                                               OnUpdate, std::stop_token) override {
        return stall();
    }
    QCoro::Task<std::expected<void, SpeechError>> transcribeParts(QString file, PartsRequest request, OnPart onPart,
                                                                  std::stop_token stop) override {
        return m_inner->transcribeParts(std::move(file), std::move(request), std::move(onPart), std::move(stop));
    }
    QCoro::Task<std::expected<Recognition, SpeechError>> preview(std::vector<float> samples, QString context,
                                                                 QList<Language> languages, OnUpdate onUpdate,
                                                                 std::stop_token stop) override {
        return m_inner->preview(std::move(samples), std::move(context), std::move(languages), std::move(onUpdate),
                                std::move(stop));
    }
    QCoro::Task<std::expected<void, SpeechError>> warmup(std::stop_token stop) override {
        return m_inner->warmup(std::move(stop));
    }

private:
    QCoro::Task<std::expected<Recognition, SpeechError>> stall() {
        say(QStringLiteral("recognising"));
        co_await m_never.pass();
        co_return std::unexpected(SpeechError(EngineError::notLoaded));
    }

    std::shared_ptr<test::ScriptedEngine> m_inner;
    test::Gate m_never;
};

// A controller over a private sound server's microphone; the crash test's parent and its child.
class DictationCrashRecovery : public test::ControllerFixture {
protected:
    static void SetUpTestSuite() {
        if (!qEnvironmentVariableIsSet(rootVariable)) {
            QString problem;
            s_pulse = test::PulseFixture::start(&problem);
            s_problem = problem;
        }
    }
    static void TearDownTestSuite() { s_pulse.reset(); }
    void SetUp() override {
        ControllerFixture::SetUp();
        speech.install(AppPaths::support());
        desktop.accessibility = true;
    }

    static inline std::unique_ptr<test::PulseFixture> s_pulse;
    static inline QString s_problem;
};

// The child: one dictation over the root it was given, killed by the parent while it records or,
// with the stall set, while the released recording is recognised.
TEST_F(DictationCrashRecovery, DISABLED_DictatesUntilKilled) {
    const QString root = qEnvironmentVariable(rootVariable);
    if (root.isEmpty()) GTEST_SKIP() << "run by DictationCrashRecovery only";
    const bool stalls = qEnvironmentVariableIsSet(stallVariable);
    AppController::Parts built = parts();
    if (stalls)
        built.models.speech = std::make_unique<ModelSetupModel>(speech.files(AppPaths::support()),
                                                                std::make_shared<StalledEngine>(engine));
    AppController::settle(*defaults, root);
    controller = std::make_unique<AppController>(*defaults, std::move(built), root);
    auto& app = *controller;
    app.startServices();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.captureModel().microphones().empty(); }, 10000));
    ASSERT_TRUE(prepared());
    app.setupCommands().refreshPermissions();
    app.dictationCommands().beginRecording();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return app.dictationModel().session().state() == DictationState::recording; }, 10000));
    const QUuid id = *app.dictationModel().session().id();
    say(QStringLiteral("recording %1 %2")
            .arg(id.toString(QUuid::WithoutBraces), app.historyModel().store()->audioURL(id)));
    if (stalls) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.captureModel().recordedSeconds() >= 1.0; }, 20000));
        app.dictationModel().finish();
    }
    QTest::qWait(60000);  // the parent kills it before this ends
}

// The parent's view of the child's dictation.
struct Dictation {
    QUuid id;
    QString audio;
};

std::optional<Dictation> started(test::CrashChild& child) {
    const auto line = child.waitFor([](const QString& l) { return l.startsWith(u"recording "); }, 60s);
    if (!line) return std::nullopt;
    const QStringList words = line->split(u' ');
    if (words.size() != 3) return std::nullopt;
    return Dictation{QUuid(words[1]), words[2]};
}

TEST_F(DictationCrashRecovery, ADictationKilledWhileRecordingOrRecognisingIsInterruptedWithItsAudio) {
    ASSERT_TRUE(s_pulse) << s_problem.toStdString();
    const auto speech = test::PulseFixture::speech(QStringLiteral("This dictation never reaches its end."));
    ASSERT_FALSE(speech.empty());
    struct Case {
        const char* name;
        bool stalls;
    };
    for (const Case& c : {Case{"while recording", false}, Case{"while recognising", true}}) {
        SCOPED_TRACE(c.name);
        const QString root = folder.filePath(QStringLiteral("root-") + QString::fromLatin1(c.name).section(u' ', 1));
        QProcessEnvironment environment;
        environment.insert(QLatin1String(rootVariable), root);
        if (c.stalls) environment.insert(QLatin1String(stallVariable), QStringLiteral("1"));
        Dictation dictation;
        {
            test::CrashChild child(QStringLiteral("DictationCrashRecovery.DISABLED_DictatesUntilKilled"), environment);
            const auto found = started(child);
            ASSERT_TRUE(found) << child.errors().toStdString();
            dictation = *found;
            auto feeding = s_pulse->feed(speech);
            if (c.stalls) {
                ASSERT_TRUE(child.waitFor([](const QString& l) { return l == u"recognising"; }, 60s))
                    << child.errors().toStdString();
            } else {
                // The recording is written as it goes.
                qint64 size = 0;
                ASSERT_TRUE(QTest::qWaitFor([&] { return (size = QFileInfo(dictation.audio).size()) > 16000; }, 20000));
                EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(dictation.audio).size() > size; }, 10000));
            }
            ASSERT_TRUE(child.kill()) << "the child ended by itself";
        }

        auto& app = make(root);
        app.startServices();
        HistoryStore* store = app.historyModel().store();
        ASSERT_TRUE(store);
        const auto entry = store->entry(dictation.id);
        ASSERT_TRUE(entry && *entry);
        EXPECT_EQ((*entry)->state(), DictationStatus::interrupted);
        ASSERT_TRUE((*entry)->note());
        EXPECT_EQ((*entry)->note()->reason.kind(), DictationNote::Reason::Kind::interrupted);
        // Readable to its last whole frame.
        const auto wav = test::WavProbe::read(dictation.audio);
        EXPECT_EQ(test::recordingHeaderProblem(wav), QString());
        EXPECT_GT(wav.seconds(), 0.5);
        EXPECT_EQ(QFileInfo(dictation.audio).size(), 44 + 2 * qint64(wav.samples.size()));
        EXPECT_EQ(QDir(store->audioDirectory()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(dictation.audio).fileName()});

        // Work cut short in recognition is reported at the launch after it.
        app.events().flush();
        QFile log(app.events().file());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        bool unfinished = false;
        while (!log.atEnd())
            unfinished = unfinished ||
                         QJsonDocument::fromJson(log.readLine()).object().value(QStringLiteral("event")).toString() ==
                             u"unfinishedWork";
        EXPECT_EQ(unfinished, c.stalls);
        controller->quitCommands().shutdown();
        controller.reset();
    }
}

}  // namespace
}  // namespace quillora
