#include "speech/speech_recognizer.h"

#include "speech/scripted_engine.h"
#include "speech/small_model.h"
#include "support/async_test.h"
#include "support/temp_folder.h"

#include <QFile>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using namespace std::chrono_literals;
using Adapter = test::ScriptedEngine::Adapter;

const QString armenianSentence = QStringLiteral("Armenian needs its own speech model. Download it in Settings.");

std::expected<void, SpeechFailure> attach(const SpeechRecognizer& recognizer, QList<Language> languages,
                                          ModelFiles* files) {
    std::optional<std::expected<void, SpeechFailure>> result;
    const auto run = test::runTask(
        recognizer.attachAdapter(std::move(languages), [files](const Language&) { return files; }), result, 20s);
    EXPECT_TRUE(run.finished);
    return result.value_or(std::unexpected(SpeechFault{"did not end"}));
}

class SpeechRecognizerTest : public ::testing::Test {
public:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Adapter files that a quick check found ready (not yet verified).
    std::unique_ptr<ModelFiles> readyAdapter() {
        adapter.install(root.path());
        auto files = adapter.files(root.path());
        files->check(false);
        EXPECT_TRUE(files->ready());
        return files;
    }

    test::TempFolder root;
    test::SmallModel adapter{ModelSpec::armenianAdapter()};
    std::shared_ptr<test::ScriptedEngine> engine = std::make_shared<test::ScriptedEngine>();
    SpeechRecognizer recognizer{engine};
};

TEST_F(SpeechRecognizerTest, AnOwnModelLanguageAloneWithoutReadyFilesIsMissingItsModel) {
    auto missing = adapter.files(root.path());  // nothing on disk: missing
    for (ModelFiles* files : {static_cast<ModelFiles*>(nullptr), missing.get()}) {
        const auto result = attach(recognizer, {Language::armenian}, files);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), SpeechFailure(SpeechFault{armenianSentence}));
    }
    EXPECT_TRUE(engine->calls.isEmpty());
}

TEST_F(SpeechRecognizerTest, ListsThatAreNotAnOwnModelLanguageAloneTouchNothing) {
    engine->adapter = Adapter{Language::armenian, "/earlier/dictation"};
    const QList<QList<Language>> lists{{Language::armenian, Language::english}, {Language::english}, {}};
    for (const auto& languages : lists) {
        EXPECT_TRUE(attach(recognizer, languages, nullptr));
    }
    EXPECT_TRUE(engine->calls.isEmpty());
    EXPECT_EQ(engine->adapter, (Adapter{Language::armenian, "/earlier/dictation"}));
}

TEST_F(SpeechRecognizerTest, AnAdapterAttachedFromTheSameFolderIsKeptWithoutConfirmingTheFiles) {
    auto files = readyAdapter();
    engine->adapter = Adapter{Language::armenian, files->directory()};
    // A confirmation would now find a file gone and fail.
    QFile::remove(files->directory() + "/config.json");
    EXPECT_TRUE(attach(recognizer, {Language::armenian}, files.get()));
    EXPECT_TRUE(engine->calls.isEmpty());
    EXPECT_TRUE(files->ready());
    EXPECT_FALSE(files->verified());
}

TEST_F(SpeechRecognizerTest, FilesInAnotherFolderAreConfirmedAndAttachedFromThere) {
    auto files = readyAdapter();
    engine->adapter = Adapter{Language::armenian, root.filePath("Models/older-revision")};
    EXPECT_TRUE(attach(recognizer, {Language::armenian}, files.get()));
    EXPECT_TRUE(files->verified());
    EXPECT_EQ(engine->calls, QStringList{"attach hy " + files->directory()});
    EXPECT_EQ(engine->adapter, (Adapter{Language::armenian, files->directory()}));
}

TEST_F(SpeechRecognizerTest, AFailedConfirmationKeepsTheAttachedAdapter) {
    auto files = readyAdapter();
    const Adapter earlier{Language::armenian, root.filePath("Models/older-revision")};
    engine->adapter = earlier;
    QFile::remove(files->directory() + "/config.json");
    const auto result = attach(recognizer, {Language::armenian}, files.get());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SpeechFailure(ModelError(ModelDownloadError::changed())));
    EXPECT_TRUE(engine->calls.isEmpty());
    EXPECT_EQ(engine->adapter, earlier);
}

TEST_F(SpeechRecognizerTest, AnAttachFailureComesBackAsItsSentence) {
    auto files = readyAdapter();
    engine->attachFailure = QwenAdapterError{QwenAdapterError::Case::noLayer, "model.layers.0.norm"};
    const auto result = attach(recognizer, {Language::armenian}, files.get());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              SpeechFailure(SpeechFault{std::get<QwenAdapterError>(*engine->attachFailure).errorDescription()}));
    EXPECT_FALSE(engine->adapter);
}

}  // namespace
}  // namespace quillora
