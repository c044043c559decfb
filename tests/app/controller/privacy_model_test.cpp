#include "action_fixtures.h"
#include "context/contexts/context_settings.h"
#include "desktop/insertion/text_inserting.h"
#include "kit/history/feedback.h"

#include <QSignalSpy>

namespace quillora {
namespace {

// The paste engine's edit watch is all the privacy model touches of it.
class CountingInsertion final : public TextInserting {
public:
    int discarded = 0;
    QCoro::Task<Destination> captureDestination() override { co_return std::unexpected(PasteUnavailable::unasked()); }
    QCoro::Task<InsertionOutcome> insert(QString, InsertionTarget, std::optional<LanguageRules>,
                                         std::function<bool()>) override {
        co_return InsertionOutcome::pasteSent();
    }
    [[nodiscard]] const std::optional<QString>& lastPasted() const override { return m_none; }
    void copy(const QString&) override {}
    QCoro::Task<std::optional<EditWatcherAnchors>> anchors(InsertionTarget) override { co_return std::nullopt; }
    void watchEdits(const InsertionTarget&, const PastedSpan&, const EditWatcherAnchors&, Finish) override {}
    void stopWatchingEdits() override {}
    void discardEditWatch() override { ++discarded; }
    void restoreClipboard() override {}

private:
    std::optional<QString> m_none;
};

Grants allowing(std::initializer_list<Grant> grants) {
    GrantSet set;
    for (Grant grant : grants) set.insert(grant);
    return Grants(set);
}

Feedback feedback(Feedback::Signal signal) {
    return Feedback{signal, QStringLiteral("did"), QStringLiteral("wanted"), 1};
}

class PrivacyModelTest : public test::ActionFixture {
protected:
    void SetUp() override {
        situated = add(HistoryKind::dictation, QStringLiteral("Situated"));
        situated->setSituation(QByteArray(R"({"bundleID":"org.example.Editor"})"));
        edited = add(HistoryKind::dictation, QStringLiteral("Edited"));
        edited->setFeedbackRecords({feedback(Feedback::Signal::edited), feedback(Feedback::Signal::usedOriginal)});
        ASSERT_TRUE(history->store()->save());
        const auto project = contexts.addProject();
        ASSERT_TRUE(project);
        contexts.detected(project->id, QStringLiteral("Editor"));
        ASSERT_FALSE(contexts.detections().isEmpty());
    }
    std::unique_ptr<PrivacyModel> make(const Grants& stored) {
        stored.save(*defaults);
        auto model = std::make_unique<PrivacyModel>(*defaults, history.get(), &insertion, &contexts);
        model->languageModelUseChanged = [this] { ++languageModelCalls; };
        return model;
    }
    [[nodiscard]] bool situationsForgotten() const {
        return !situated->situation() && !edited->feedback() && contexts.detections().isEmpty() &&
               !defaults->contains(ContextSettings::detectionsKey);
    }
    [[nodiscard]] std::vector<Feedback::Signal> signalsOfEdited() const {
        std::vector<Feedback::Signal> signals;
        for (const auto& record : edited->feedbackRecords()) signals.push_back(record.signal);
        return signals;
    }

    ContextsModel contexts{*defaults, std::chrono::milliseconds(0)};
    CountingInsertion insertion;
    HistoryEntryPtr situated;
    HistoryEntryPtr edited;
    int languageModelCalls = 0;
};

TEST_F(PrivacyModelTest, TurningGrantsOffForgetsWhatTheyKeptAndLanguageModelGrantsAreReported) {
    using S = Feedback::Signal;
    struct Case {
        const char* name;
        Grants from;
        Grants to;
        int languageModelCalls;
        bool situationsForgotten;
        std::vector<Feedback::Signal> editedKeeps;
        int discards;
    };
    const std::vector<Case> cases{
        {"situations off", allowing({Grant::rememberSituations}), allowing({}), 0, true, {}, 1},
        {"edits off",
         allowing({Grant::rememberSituations, Grant::rereadAfterPaste}),
         allowing({Grant::rememberSituations}),
         0,
         false,
         {S::usedOriginal},
         1},
        {"keep loaded on",
         allowing({}),
         allowing({Grant::keepLanguageModelLoaded}),
         1,
         false,
         {S::edited, S::usedOriginal},
         0},
        {"two language-model grants at once",
         allowing({Grant::languageModel}),
         allowing({Grant::modelResolver}),
         1,
         false,
         {S::edited, S::usedOriginal},
         0},
        {"nearby text off", allowing({Grant::readNearbyText}), allowing({}), 0, false, {S::edited, S::usedOriginal}, 0},
        {"situations on",
         allowing({}),
         allowing({Grant::rememberSituations}),
         0,
         false,
         {S::edited, S::usedOriginal},
         0},
        {"undecided to off",
         Grants(),
         Grants(GrantSet(), allowing({Grant::rememberSituations}).allowed()),
         0,
         false,
         {S::edited, S::usedOriginal},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        languageModelCalls = 0;
        insertion.discarded = 0;
        auto privacy = make(c.from);
        privacy->setGrants(c.to);
        EXPECT_EQ(Grants(*defaults), c.to);
        EXPECT_EQ(languageModelCalls, c.languageModelCalls);
        EXPECT_EQ(situationsForgotten(), c.situationsForgotten);
        if (!c.situationsForgotten) {
            EXPECT_EQ(signalsOfEdited(), c.editedKeeps);
        }
        EXPECT_EQ(insertion.discarded, c.discards);
        EXPECT_FALSE(history->store()->context().hasChanges());
    }
}

TEST_F(PrivacyModelTest, EqualGrantsAreSavedAgainAndNothingElseHappens) {
    auto privacy = make(allowing({Grant::rememberSituations}));
    QSignalSpy changed(privacy.get(), &PrivacyModel::grantsChanged);
    defaults->remove(Grants::key);
    privacy->setGrants(allowing({Grant::rememberSituations}));
    EXPECT_TRUE(defaults->contains(Grants::key));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(languageModelCalls, 0);
    EXPECT_TRUE(situated->situation());
    privacy->setGrant(Grant::readNearbyText, true);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PrivacyModelTest, ForgettingAtLaunchRepeatsWhatAnOffGrantNoLongerAllows) {
    auto privacy = make(allowing({Grant::rereadAfterPaste}));
    privacy->forgetRevoked();
    EXPECT_TRUE(situationsForgotten());
    EXPECT_EQ(insertion.discarded, 1);

    auto keeping = make(allowing({Grant::rememberSituations}));
    SetUp();
    keeping->forgetRevoked();
    EXPECT_TRUE(situated->situation());
    EXPECT_EQ(signalsOfEdited(), std::vector<Feedback::Signal>{Feedback::Signal::usedOriginal});
}

TEST_F(PrivacyModelTest, AFailedForgettingShowsWhatWasNotForgottenAndWhenItIsTriedAgain) {
    auto privacy = make(allowing({Grant::rememberSituations, Grant::rereadAfterPaste}));
    failWhen(QStringLiteral("keepFeedback"), QStringLiteral("BEFORE UPDATE ON HistoryEntry WHEN NEW.feedback IS NOT "
                                                            "OLD.feedback"));
    privacy->setGrants(allowing({Grant::rememberSituations}));
    EXPECT_TRUE(history->error().startsWith(QStringLiteral("Couldn’t forget your edits: ")));
    EXPECT_TRUE(history->error().endsWith(QStringLiteral(" Quillora tries again when it next starts.")));
    EXPECT_TRUE(history->error().contains(QStringLiteral("disk I/O error")));
    EXPECT_FALSE(Grants(*defaults).value(Grant::rereadAfterPaste));
    EXPECT_TRUE(situated->situation());
}

TEST_F(PrivacyModelTest, WithoutAStoreOnlyTheContextsAndTheEditWatchForget) {
    test::TempFolder broken;
    test::writeFile(broken.filePath("blocked"), "not a folder");
    HistoryModel closed(broken.filePath("blocked"));
    ASSERT_FALSE(closed.store());
    allowing({Grant::rememberSituations}).save(*defaults);
    PrivacyModel privacy(*defaults, &closed, &insertion, &contexts);
    privacy.setGrants(allowing({}));
    EXPECT_TRUE(contexts.detections().isEmpty());
    EXPECT_EQ(insertion.discarded, 1);
    EXPECT_TRUE(situated->situation());
}

}  // namespace
}  // namespace quillora
