/*
 * Feeds phases, previews and results straight to the presenter and checks what its presentation,
 * announcer and recording indicator show. The presenter's clock is replaced by one whose sleeps
 * wait at gates, so a test decides when a result's expiry passes and doesn't sit through the real
 * delay. Updates carry a dictation's id, and several checks are about a late or foreign one being
 * turned away.
 */
#include "app/flow/dictation_presenter.h"

#include "app/flow/recording_state.h"
#include "support/flow_seams.h"

#include <QCoroFuture>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora::test {
namespace {

using Phase = DictationPresentation::Phase;
using Kind = DictationResult::Kind;

class DictationPresenterTest : public ::testing::Test {
public:
    DictationPresenterTest() {
        // A shared copy, because the presenter's clock still holds this list while the fixture is
        // taken down, and m_sleeps goes before the presenter does.
        auto gates = m_sleeps;
        UptimeClock clock([] { return 0.0; }, {},
                          [gates](UptimeClock::Duration, std::stop_token stop) -> QCoro::Task<bool> {
                              auto gate = std::make_shared<Gate>();
                              gates->push_back(gate);
                              co_await gate->pass();
                              // Reports false for a sleep that was stopped while it waited, so
                              // opening an old gate afterwards doesn't count as time passed.
                              co_return !stop.stop_requested();
                          });
        presenter = std::make_unique<DictationPresenter>(
            announcer, [this](bool shown) { indicator.append(shown); },
            [this](const QUuid& id) { return withAudio.contains(id); }, clock);
    }

    // Lets the pending expiry's 1.5 s pass.
    void elapse() {
        // Opens the gates of stopped sleeps as well, which then return false. The short wait runs
        // the event loop, so that the resumed coroutines get to act before the test looks.
        for (auto& gate : *m_sleeps) gate->open();
        m_sleeps->clear();
        QTest::qWait(20);
    }

    static DictationResult result(Kind kind, QString detail = {}, std::optional<QUuid> entry = std::nullopt) {
        return DictationResult{kind, QStringLiteral("text"), entry, QStringLiteral("Title"), std::move(detail)};
    }

    std::shared_ptr<RecordingAnnouncer> announcer = std::make_shared<RecordingAnnouncer>();
    QList<bool> indicator;
    QSet<QUuid> withAudio;
    // Declared after the members its callbacks use, so it is destroyed before them.
    std::unique_ptr<DictationPresenter> presenter;
    QUuid id = QUuid::createUuid();

private:
    std::shared_ptr<std::vector<std::shared_ptr<Gate>>> m_sleeps =
        std::make_shared<std::vector<std::shared_ptr<Gate>>>();
};

TEST_F(DictationPresenterTest, APresentationForAnotherIdStillSetsTheMessageAudioAndAnnouncement) {
    const QUuid entry = QUuid::createUuid();
    withAudio.insert(entry);
    presenter->present(Phase::result(result(Kind::copyRequired, {}, entry)), id, true, false);
    EXPECT_TRUE(presenter->resultHasAudio());
    const auto before = presenter->presentation();
    withAudio.clear();
    // Another id, with false in third place, can't replace the presentation. The rest follows the
    // new result, which names no entry and so has no audio.
    presenter->present(Phase::result(result(Kind::failure, QStringLiteral("Why"))), QUuid::createUuid(), false, false,
                       QStringLiteral("Message"));
    EXPECT_EQ(presenter->presentation(), before);
    EXPECT_FALSE(presenter->resultHasAudio());
    EXPECT_EQ(presenter->message(), QStringLiteral("Message"));
    EXPECT_EQ(announcer->sentences, (QStringList{QStringLiteral("Title"), QStringLiteral("Title. Why")}));
}

TEST_F(DictationPresenterTest, ASentPasteExpiresAfterItsDelayUnlessANewDictationCameFirst) {
    presenter->present(Phase::listening(), id, true, true);
    presenter->present(Phase::result(result(Kind::pasteSent)), id, false, false);
    elapse();
    EXPECT_EQ(presenter->presentation().phase().kind(), Phase::Kind::hidden);
    EXPECT_EQ(indicator, (QList<bool>{true, false}));

    presenter->present(Phase::listening(), id, true, true);
    presenter->present(Phase::result(result(Kind::pasteSent)), id, false, false);
    const QUuid next = QUuid::createUuid();
    // The new dictation arrives while the expiry of the last paste is still held at its gate.
    // Opening that gate must not hide what now belongs to next.
    presenter->present(Phase::listening(), next, true, true);
    elapse();
    EXPECT_EQ(presenter->presentation().id(), next);
    EXPECT_EQ(presenter->presentation().phase().kind(), Phase::Kind::listening);
}

TEST_F(DictationPresenterTest, CopyAndFailureResultsStayUntilDismissed) {
    for (const auto kind : {Kind::copyRequired, Kind::failure, Kind::noSpeech, Kind::tooShort}) {
        presenter->present(Phase::listening(), id, true, false);
        presenter->present(Phase::result(result(kind)), id, false, false);
        // Should one of these kinds start an expiry, this would let it run and hide the result.
        elapse();
        EXPECT_EQ(presenter->presentation().phase().kind(), Phase::Kind::result);
    }
    presenter->dismiss();
    EXPECT_EQ(presenter->presentation().phase().kind(), Phase::Kind::hidden);
    EXPECT_FALSE(presenter->resultHasAudio());
}

TEST_F(DictationPresenterTest, LearnedTermsAreNamedUpToThreeAndCountedFromFour) {
    presenter->showLearned({QStringLiteral("Quillora"), QStringLiteral("Travun"), QStringLiteral("Kasparov")});
    ASSERT_TRUE(presenter->presentation().result());
    EXPECT_EQ(presenter->presentation().result()->title, QStringLiteral("Learned Quillora, Travun, Kasparov"));
    EXPECT_EQ(presenter->presentation().result()->kind, Kind::learned);
    presenter->dismiss();
    presenter->showLearned({"a", "b", "c", "d", "e"});
    EXPECT_EQ(presenter->presentation().result()->title, QStringLiteral("Learned 5 terms"));
    presenter->present(Phase::listening(), id, true, false);
    // A dictation in progress keeps the capsule, so even a single learned term isn't shown.
    presenter->showLearned({"f"});
    EXPECT_EQ(presenter->presentation().phase().kind(), Phase::Kind::listening);
}

TEST_F(DictationPresenterTest, PreviewsDraftsAndFinalsFollowTheirGuards) {
    presenter->present(Phase::listening(), id, true, false);
    // Opens the preview for number 4: text tagged 3 is dropped as out of date, text tagged 4 gets
    // through.
    presenter->beginPreview(4, id);
    presenter->updatePreview(QStringLiteral("old"), 3, id);
    EXPECT_TRUE(presenter->presentation().transcript().isEmpty());
    presenter->updatePreview(QStringLiteral("new"), 4, id);
    EXPECT_EQ(presenter->presentation().transcript(), QStringLiteral("new"));
    presenter->present(Phase::transcribing(), id, false, false);
    presenter->showFinal(QStringLiteral("final"), id);
    EXPECT_EQ(presenter->latestText(), QStringLiteral("final"));
    // The final text is settled by now, so a draft that arrives late must not overwrite it; nor
    // may an empty final for another id clear it.
    presenter->updateDraft(QStringLiteral("late draft"), id);
    EXPECT_EQ(presenter->presentation().transcript(), QStringLiteral("final"));
    presenter->showFinal(QString(), QUuid::createUuid());
    EXPECT_EQ(presenter->latestText(), QStringLiteral("final"));
}

TEST_F(DictationPresenterTest, LanguagesShowOnlyWithSeveralAppWideLanguages) {
    auto state = std::make_shared<RecordingState>(DictationEnvironment{}, nullptr, std::nullopt, 0);
    presenter->present(Phase::listening(), id, true, false);
    presenter->showLanguages(*state, id);
    EXPECT_FALSE(presenter->presentation().showsLanguage());
    Resolved resolved;
    // Two languages app-wide turn the display on, and the one shown comes from settings: ru,
    // though en is first in everywhere. With nothing resolved, as above, it stays off.
    resolved.everywhere.languages = {Language{QStringLiteral("en")}, Language{QStringLiteral("ru")}};
    resolved.settings.languages = {Language{QStringLiteral("ru")}};
    state->resolved = resolved;
    presenter->showLanguages(*state, id);
    EXPECT_TRUE(presenter->presentation().showsLanguage());
    EXPECT_EQ(presenter->presentation().language(), Language{QStringLiteral("ru")});
}

}  // namespace
}  // namespace quillora::test
