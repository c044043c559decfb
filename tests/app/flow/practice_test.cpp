#include "flow_fixture.h"

namespace quillora::test {
namespace {

class PracticeTest : public FlowFixture {
public:
    DictationEnvironment setup(DictationTriggerMode mode = DictationTriggerMode::hold) const {
        auto environment = FlowFixture::environment();
        environment.setupVisible = true;
        environment.setupInFront = true;
        environment.mode = mode;
        return environment;
    }
    void practise(double seconds, DictationTriggerMode mode = DictationTriggerMode::hold) {
        seams.capture->seconds = seconds;
        model->begin(setup(mode), clock.now());
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
        model->finish();
        settle();
    }
    [[nodiscard]] QStringList practiceFiles() const {
        return QDir(folder.filePath(QStringLiteral("practice"))).entryList({QStringLiteral("*.wav")}, QDir::Files);
    }
};

TEST_F(PracticeTest, APracticeShowsItsTextOnSetupAndLeavesNoTrace) {
    model->practice().start();
    practise(1.0);
    EXPECT_EQ(model->practice().text(), QStringLiteral("hello world"));
    EXPECT_EQ(model->practice().message(), QString::fromUtf8(PracticeModel::recognizedText));
    EXPECT_EQ(model->presenter().presentation().phase().kind(), DictationPresentation::Phase::Kind::hidden);
    EXPECT_TRUE(practiceFiles().isEmpty());
    EXPECT_EQ(*history->store()->count(HistoryFilter::everything()), 0);
    EXPECT_TRUE(dictationEvents().isEmpty());
    EXPECT_TRUE(seams.insertion->inserted.isEmpty());
    EXPECT_EQ(seams.windows->windowReads, 0);
}

TEST_F(PracticeTest, AQuickTapShowsTheModesDetailAndDeletesTheFile) {
    model->practice().start();
    practise(0.2, DictationTriggerMode::both);
    const QString detail = QStringLiteral("Hold the shortcut a little longer, or tap it to keep listening.");
    const auto& result = model->presenter().presentation().result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->title, QStringLiteral("That was a quick tap"));
    EXPECT_EQ(result->detail, detail);
    EXPECT_EQ(model->practice().message(), detail);
    EXPECT_TRUE(practiceFiles().isEmpty());
    EXPECT_TRUE(dictationEvents().isEmpty());
}

TEST_F(PracticeTest, NoSpeechAndCancellationAreShownOnSetup) {
    model->practice().start();
    seams.speech->text = QString();
    practise(1.0);
    EXPECT_EQ(model->practice().message(), QString::fromUtf8(PracticeModel::noSpeechText));
    EXPECT_TRUE(model->practice().text().isEmpty());

    seams.speech->text = QStringLiteral("late");
    seams.speech->transcribeGate = std::make_shared<Gate>();
    seams.capture->seconds = 1;
    model->begin(setup(), clock.now());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
    model->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seams.speech->transcribes == 2; }, 2000));
    model->cancel(DictationNote::Reason::Kind::cancelled);
    EXPECT_EQ(model->practice().message(), QString::fromUtf8(PracticeModel::cancelledText));
    seams.speech->transcribeGate->open();
    settle();
    EXPECT_TRUE(model->practice().text().isEmpty());
    EXPECT_TRUE(practiceFiles().isEmpty());
    EXPECT_TRUE(dictationEvents().isEmpty());
}

TEST_F(PracticeTest, StartingAgainGivesANewSessionAndAPressOutsideSetupAbandonsIt) {
    model->practice().start();
    const auto first = model->practice().sessionID();
    model->practice().start();
    ASSERT_TRUE(model->practice().sessionID());
    EXPECT_NE(model->practice().sessionID(), first);
    dictate();
    EXPECT_FALSE(model->practice().running());
    EXPECT_EQ(*history->store()->count(HistoryFilter::everything()), 1);
}

}  // namespace
}  // namespace quillora::test
