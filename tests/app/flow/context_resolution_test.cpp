#include "context/contexts/context_store.h"
#include "flow_fixture.h"

namespace quillora::test {
namespace {

class ContextResolutionTest : public FlowFixture {
public:
    void SetUp() override {
        FlowFixture::SetUp();
        seams.windows->window =
            FocusedWindow{QStringLiteral("org.example.Editor"), QStringLiteral("Notes"), std::nullopt, std::nullopt};
        model->setWritingPicks(std::make_shared<WritingPicks>([this] { return now; }));
        // The classifier names the e-mail style, with 0.85 for the key's tokens.
        seams.textModel->tokens = {
            {QStringLiteral("{\"context\":\""), 1.0}, {QStringLiteral("email"), 0.85}, {QStringLiteral("\"}"), 1.0}};
    }

    DictationEnvironment environment(bool detect = true) const {
        auto environment = FlowFixture::environment();
        if (!detect) {
            GrantSet grants;
            for (const auto grant : allGrants)
                if (grant != Grant::detectFromWindow) grants.insert(grant);
            environment.capabilities.grants = Grants(grants);
        }
        return environment;
    }

    QUuid dictateIn(bool detect = true) {
        model->begin(environment(detect), clock.now());
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
        const QUuid id = *model->session().id();
        QTest::qWait(10);
        clock.advance(1);
        model->finish();
        settle();
        return id;
    }

    QDateTime now = QDateTime::currentDateTimeUtc();
};

TEST_F(ContextResolutionTest, WithoutDetectionNothingOfTheWindowIsRead) {
    const QUuid id = dictateIn(false);
    EXPECT_EQ(seams.windows->windowReads, 0);
    EXPECT_EQ(seams.textModel->completions, 0);
    const auto saved = entry(id);
    EXPECT_FALSE(saved->situation());
    EXPECT_EQ(saved->writingPick(), WritingSource::fallback);
    EXPECT_TRUE(saved->writing().has_value());
    EXPECT_EQ(saved->contextIDs()->size(), 1u);
}

TEST_F(ContextResolutionTest, WithoutRememberingNeitherTheWindowsTitleNorItsAddressIsKept) {
    for (const bool remember : {true, false}) {
        SCOPED_TRACE(remember ? "remembering" : "not remembering");
        remake();
        model->setWritingPicks(std::make_shared<WritingPicks>([this] { return now; }));
        seams.windows->window = FocusedWindow{QStringLiteral("org.example.Browser"), QStringLiteral("Quarterly report"),
                                              QUrl(QStringLiteral("https://docs.example.org/report")), std::nullopt};
        auto environment = this->environment();
        GrantSet grants;
        for (const auto grant : allGrants)
            if (remember || grant != Grant::rememberSituations) grants.insert(grant);
        environment.capabilities.grants = Grants(grants);
        model->begin(environment, clock.now());
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
        const QUuid id = *model->session().id();
        QTest::qWait(10);
        clock.advance(1);
        model->finish();
        settle();
        const auto saved = entry(id);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->situation().has_value(), remember);
        EXPECT_EQ(seams.contexts->sightings.size(), remember ? 1 : 0);
        if (!remember) {
            EXPECT_TRUE(seams.contexts->detections.isEmpty());
            EXPECT_FALSE(saved->feedback().has_value());
        }
        // The app's name belongs to the entry itself, kept whatever the setting says.
        EXPECT_EQ(saved->app(), QStringLiteral("Editor"));
    }
}

TEST_F(ContextResolutionTest, AnUndecidedStyleAsksTheModelAndItsPickIsTentativeBelowNinety) {
    const QUuid id = dictateIn();
    EXPECT_EQ(seams.windows->windowReads, 1);
    EXPECT_EQ(seams.textModel->completions, 1);
    const auto saved = entry(id);
    EXPECT_EQ(saved->writingPick(), WritingSource::model);
    EXPECT_TRUE(saved->situation().has_value());
    EXPECT_EQ(seams.contexts->sightings.size(), 1);
    // The capsule has moved on to the result, but the chip was set while the id was shown.
    EXPECT_TRUE(model->presenter().presentation().projectTentative());
    EXPECT_TRUE(model->presenter().presentation().project().has_value());
}

TEST_F(ContextResolutionTest, AConfidentPickIsNotTentative) {
    seams.textModel->tokens = {{QStringLiteral("{\"context\":\"email\"}"), 0.9}};
    dictateIn();
    EXPECT_FALSE(model->presenter().presentation().projectTentative());
}

TEST_F(ContextResolutionTest, APickIsReusedForLessThanSixHundredSeconds) {
    dictateIn();
    now = now.addMSecs(599900);
    dictateIn();
    EXPECT_EQ(seams.textModel->completions, 1);
    now = now.addMSecs(600000);
    const QUuid id = dictateIn();
    EXPECT_EQ(seams.textModel->completions, 2);
    EXPECT_EQ(entry(id)->writingPick(), WritingSource::model);
}

TEST_F(ContextResolutionTest, ARuleDecidedStyleNeverAsksTheModel) {
    ContextStore store(*defaults);
    Context mine;
    mine.id = QUuid::createUuid();
    mine.group = Context::Group::writing;
    mine.name = QStringLiteral("Editor notes");
    mine.rules = {Rule::app(QStringLiteral("org.example.Editor"), true)};
    store.contexts.append(mine);
    ASSERT_TRUE(store.save(*defaults));
    const QUuid id = dictateIn();
    EXPECT_EQ(entry(id)->writingPick(), WritingSource::rule);
    EXPECT_EQ(entry(id)->writing(), QStringLiteral("Editor notes"));
    EXPECT_EQ(seams.textModel->completions, 0);
    EXPECT_EQ(model->presenter().presentation().project(), QStringLiteral("Editor notes"));
}

TEST_F(ContextResolutionTest, ACancelDuringTheWindowReadChangesNothing) {
    seams.windows->windowGate = std::make_shared<Gate>();
    model->begin(environment(), clock.now());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
    const QUuid id = *model->session().id();
    model->cancel(DictationNote::Reason::Kind::cancelled);
    seams.windows->windowGate->open();
    settle();
    QTest::qWait(20);
    EXPECT_EQ(seams.textModel->completions, 0);
    EXPECT_FALSE(entry(id)->situation());
    EXPECT_TRUE(seams.contexts->sightings.isEmpty());
    EXPECT_EQ(entry(id)->state(), DictationStatus::cancelled);
}

TEST_F(ContextResolutionTest, TheCacheKeyFollowsTheWindowAndTheLibrary) {
    const Situation situation(QStringLiteral("app"), QStringLiteral("title"), QUrl(QStringLiteral("https://x.org/a")));
    const QString key = WritingPicks::key(situation, QStringLiteral("instructions"));
    const QStringList lines = key.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("app"));
    EXPECT_EQ(lines[2], QStringLiteral("https://x.org/a"));
    EXPECT_NE(key, WritingPicks::key(situation, QStringLiteral("other instructions")));
}

}  // namespace
}  // namespace quillora::test
