#include "app/models/everywhere_settings.h"
#include "app/models/learner_job.h"
#include "app/models/privacy_model.h"
#include "context/contexts_model.h"
#include "context/learning/term_replay.h"
#include "foundation/defaults.h"
#include "foundation/uuid_text.h"
#include "kit/cleanup/everywhere.h"
#include "kit/history/history_store.h"
#include "speech/model_setup_model.h"
#include "speech/qwen_engine.h"
#include "speech/small_model.h"
#include "support/async_test.h"
#include "support/spoken_recording.h"
#include "support/temp_folder.h"
#include "tiny_asr_model.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;

// The real speech setup, with every recognition and its answer noted.
class CountingSpeech final : public SpeechRecognizing {
public:
    struct Call {
        QString recording;
        QString context;
        QString text;
    };

    explicit CountingSpeech(std::shared_ptr<SpeechRecognizing> inner) : m_inner(std::move(inner)) {}

    QList<Call> calls;

    [[nodiscard]] bool ready() const override { return m_inner->ready(); }
    [[nodiscard]] std::shared_ptr<ModelPin> pin() override { return m_inner->pin(); }
    QCoro::Task<std::expected<void, SpeechFailure>> ensureLoaded(QList<Language> languages) override {
        return m_inner->ensureLoaded(std::move(languages));
    }
    QCoro::Task<std::expected<Recognition, SpeechFailure>> transcribe(QString file, QString context,
                                                                      QList<Language> languages, OnUpdate onUpdate,
                                                                      std::stop_token stop) override {
        const auto inner = m_inner;
        const QString recording = QFileInfo(file).completeBaseName();
        auto recognized = co_await inner->transcribe(file, context, std::move(languages), std::move(onUpdate), stop);
        calls.append({recording, context, recognized ? recognized->text : QString()});
        co_return recognized;
    }
    QCoro::Task<std::expected<void, SpeechFailure>> transcribeParts(QString file, PartsRequest request, OnPart onPart,
                                                                    std::stop_token stop) override {
        return m_inner->transcribeParts(std::move(file), request, std::move(onPart), stop);
    }
    QCoro::Task<std::expected<Recognition, SpeechFailure>> preview(std::vector<float> samples, QString context,
                                                                   QList<Language> languages, OnUpdate onUpdate,
                                                                   std::stop_token stop) override {
        return m_inner->preview(std::move(samples), std::move(context), std::move(languages), std::move(onUpdate),
                                stop);
    }

private:
    std::shared_ptr<SpeechRecognizing> m_inner;
};

// One edited dictation and one other, spoken and learned from on the real engine and the real
// English dictionary. The tiny model's words mean nothing; what counts is the road of each term.
TEST(LearnerJobOnATinyModel, LearnsTheTermsOfAnEditFromItsSpokenRecording) {
    const auto tiny = ml::test::sharedTinyAsrModel("learner");
    if (tiny.empty()) GTEST_SKIP() << "the tokenizer test data is not installed";
    test::TempFolder models;
    const ModelSpec spec =
        test::installedCopy(ModelSpec::speech(), QDir(QString::fromStdString(tiny.string())), models.path());
    GPULease lease;
    auto engine = std::make_shared<QwenEngine>(lease);
    auto setup = std::make_shared<ModelSetupModel>(
        std::make_unique<ModelFiles>(spec, models.path(), std::make_shared<ModelDownload>(ModelDelivery::cloudflare)),
        engine);
    int readies = 0;
    setup->prepare(
        false, [&] { ++readies; }, [](const SpeechFailure&) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !setup->busy(); }, 60000));
    ASSERT_EQ(readies, 1) << setup->failure().toStdString();

    test::TempFolder root;
    auto opened = HistoryStore::open(root.path());
    ASSERT_TRUE(opened.has_value());
    HistoryStore& history = **opened;
    const auto dictation = [&](const QString& spoken, const QString& pasted, const QString& corrected) {
        const QUuid id = QUuid::createUuid();
        const HistoryEntryPtr entry = *history.create(id, HistoryKind::dictation);
        entry->setTranscript(pasted);
        entry->setState(DictationStatus::pasteSent);
        entry->setLanguage(QStringLiteral("en"));
        if (!corrected.isEmpty()) entry->record({Feedback::Signal::edited, pasted, corrected, 780000000.0});
        EXPECT_TRUE(history.save().has_value());
        EXPECT_TRUE(test::writeSpokenRecording(history.audioURL(id), spoken));
        return id;
    };
    const QUuid edited =
        dictation("Please deploy kubectl with Grafana today.", "Please deploy cube with grafano today.",
                  "Please deploy kubectl with Grafana today.");
    const QUuid other = dictation("The report is ready.", "The report is ready.", {});

    auto defaults = Defaults::inMemory();
    PrivacyModel privacy;
    EverywhereSettings everywhere(*defaults, privacy);
    ContextsModel contexts(*defaults);
    auto speech = std::make_shared<CountingSpeech>(setup);
    LearnerJob::Host host;
    host.speech = speech;
    host.capabilities = [] {
        Capabilities capabilities;
        capabilities.grants =
            Grants(GrantSet{Grant::learnFromEdits, Grant::rereadAfterPaste, Grant::rememberSituations});
        return capabilities;
    };
    host.busy = [] { return false; };
    host.learned = [](const QStringList&) {};
    host.rested = [] { return true; };
    LearnerJob job(
        *defaults, [&] { return &history; }, contexts, everywhere, host);
    ASSERT_TRUE(test::runTask(job.run(), 240s).finished);

    // kubectl: both dictations plainly and hinted; Grafana: only the hinted ones, the plain ones kept.
    const QString e = uuidText(edited);
    const QString o = uuidText(other);
    QStringList recorded;
    for (const auto& call : speech->calls) recorded << call.recording;
    ASSERT_EQ(recorded, (QStringList{e, e, o, o, e, o}));
    EXPECT_FALSE(speech->calls[0].context.contains("kubectl"));
    EXPECT_TRUE(speech->calls[1].context.contains("kubectl"));
    EXPECT_TRUE(speech->calls[4].context.contains("Grafana"));

    const QList<Term> vocabulary = Everywhere::storedVocabulary(*defaults);
    ASSERT_EQ(vocabulary.size(), 2);
    EXPECT_EQ(vocabulary[0].text, "kubectl");
    EXPECT_EQ(vocabulary[0].learned->heard, "cube");
    EXPECT_EQ(vocabulary[0].learned->dictation, edited);
    EXPECT_EQ(vocabulary[0].learned->fixed, TermReplay::fixes("kubectl", speech->calls[0].text, speech->calls[1].text));
    EXPECT_EQ(vocabulary[1].text, "Grafana");
    EXPECT_EQ(vocabulary[1].learned->heard, "grafano");
    EXPECT_EQ(vocabulary[1].learned->fixed, TermReplay::fixes("Grafana", speech->calls[0].text, speech->calls[4].text));

    const LearnerState stored(*defaults);
    ASSERT_EQ(stored.runs.size(), 1);
    EXPECT_EQ(stored.runs[0].events.size(), 2);
    EXPECT_EQ(stored.read, QSet<QString>{LearnerState::mark(edited, (*history.entry(edited))->feedbackRecords()[0])});

    ASSERT_TRUE(test::runTask(job.run(), 60s).finished);
    EXPECT_EQ(speech->calls.size(), 6);
}

}  // namespace
}  // namespace quillora
