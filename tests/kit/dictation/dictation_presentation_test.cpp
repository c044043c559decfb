/*
 * Exercises the state behind a dictation capsule by calling its operations directly and comparing
 * whole values before and after. Updates carry the id of their dictation; text updates are also
 * bound to a phase, and previews to a revision number, so a call that fails one of these tests has
 * to leave the value as it was. The fixture shares one presentation and two random ids with its
 * helpers, and begin has to run first because it is what adopts an id. The table tests near the
 * end build a separate presentation or result for each row.
 */
#include "kit/dictation/dictation_presentation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace quillora;
using Phase = DictationPresentation::Phase;
using Kind = DictationResult::Kind;

namespace {

// Fixes every field except kind and transcript, so results built here differ only in those two.
// Without a second argument the transcript is a null QString, which serves as the case without
// text.
DictationResult result(Kind kind, QString transcript = {}) {
    return {kind, std::move(transcript), std::nullopt, QStringLiteral("Title"), {}};
}

// GoogleTest constructs this fixture anew for each TEST_F, so no id, phase or preview revision
// carries over from one test to the next.
class DictationPresentationTest : public ::testing::Test {
protected:
    QUuid id = QUuid::createUuid();
    QUuid other = QUuid::createUuid();
    DictationPresentation p;

    void listening() { p.begin(id, Phase::listening()); }
    // Every operation another dictation could send late.
    void sendEverythingFrom(const QUuid& stale) {
        p.setCleaning(true, stale);
        p.setProject("Work", QString("folder"), true, stale);
        p.setLanguage(Language{"fr"}, true, stale);
        // 99 is above any revision the callers have started, so the refusal can't come from the
        // rule that revisions must grow.
        p.beginPreview(99, stale);
        // Passes the presentation's own revision, so a mismatch of revisions can't be the ground
        // for refusing this call or the next one.
        p.updatePreview("stale", p.previewRevision(), stale);
        p.previewFailed(p.previewRevision(), stale);
        p.updateTranscript("stale", true, stale);
        p.transition(Phase::inserting(), stale);
        EXPECT_FALSE(p.dismiss(stale));
        EXPECT_FALSE(p.expire(stale));
    }
};

}  // namespace

TEST_F(DictationPresentationTest, StartsHiddenWithAnIdOfNoDictation) {
    // A copy keeps the id, while two default-made presentations carry different ones. That is why
    // the comparison needs this snapshot and would fail against a newly constructed value.
    const auto fresh = p;
    sendEverythingFrom(id);
    EXPECT_EQ(p, fresh);
    EXPECT_EQ(p.phase(), Phase::hidden());
    EXPECT_EQ(p.transcript(), "");
    EXPECT_FALSE(p.showsExpandedContent());
    EXPECT_NE(DictationPresentation().id(), fresh.id());
}

TEST_F(DictationPresentationTest, IgnoresEveryOperationOfAnotherDictation) {
    listening();
    p.beginPreview(1, id);
    p.updatePreview("hello", 1, id);
    // The snapshot holds a phase, a revision and a text, so a stale call that changed any of them
    // would break the equality.
    const auto before = p;
    sendEverythingFrom(other);
    EXPECT_EQ(p, before);
}

TEST_F(DictationPresentationTest, BeginResetsEverythingForTheNewDictation) {
    // Fills project, language, revision, failure flag and text first, so that anything begin
    // leaves behind shows up as a difference from a presentation that has seen a single begin.
    listening();
    p.setProject("Work", QString("folder"), true, id);
    p.setLanguage(Language{"de"}, true, id);
    p.beginPreview(3, id);
    p.previewFailed(3, id);
    p.updatePreview("draft", 3, id);

    p.begin(other, Phase::transcribing());
    DictationPresentation expected;
    expected.begin(other, Phase::transcribing());
    EXPECT_EQ(p, expected);
    // Going back to 0 lets the new dictation number its previews from 1 again. If 3 were kept, its
    // starts 1 to 3 would be refused as not newer.
    EXPECT_EQ(p.previewRevision(), 0u);
    EXPECT_EQ(p.project(), std::nullopt);
    EXPECT_FALSE(p.previewUnavailable());
}

TEST_F(DictationPresentationTest, StartsOnlyStrictlyNewerPreviewRevisions) {
    listening();
    p.beginPreview(0, id);
    EXPECT_FALSE(p.draftIsRecent()) << "0 is not newer than 0";
    // Gaps are allowed: 4 follows 0 directly. An accepted start marks the draft as recent before
    // any text has arrived.
    p.beginPreview(4, id);
    EXPECT_TRUE(p.draftIsRecent());
    p.updatePreview("old", 3, id);
    EXPECT_EQ(p.transcript(), "") << "an older revision's text is ignored";
    p.updatePreview("new", 4, id);
    EXPECT_EQ(p.transcript(), "new");
    p.previewFailed(3, id);
    EXPECT_FALSE(p.previewUnavailable());
    p.previewFailed(4, id);
    EXPECT_TRUE(p.previewUnavailable());
    // Tries the current revision 4 and the older 2. Both are refused, so the failure reported for
    // 4 stays until revision 5 starts.
    for (std::uint64_t repeated : {4u, 2u}) {
        p.beginPreview(repeated, id);
        EXPECT_TRUE(p.previewUnavailable()) << "a stale start clears nothing";
    }
    p.beginPreview(5, id);
    EXPECT_FALSE(p.previewUnavailable());
    EXPECT_EQ(p.previewRevision(), 5u);
}

TEST_F(DictationPresentationTest, ComparesRevisionsUnsigned) {
    listening();
    // Read as a signed number this value would be -1. It would then lose against the initial 0,
    // and the later 1 would wrongly count as newer.
    p.beginPreview(UINT64_MAX, id);
    EXPECT_EQ(p.previewRevision(), UINT64_MAX);
    p.beginPreview(1, id);
    EXPECT_EQ(p.previewRevision(), UINT64_MAX);
}

// Takes one dictation through listening, transcribing, inserting and result with the matching id
// throughout, so each refusal here comes from the phase or from an earlier final text.
TEST_F(DictationPresentationTest, BindsUpdatesToTheirPhase) {
    listening();
    p.updateTranscript("early", false, id);
    p.setCleaning(true, id);
    EXPECT_EQ(p.transcript(), "");
    EXPECT_FALSE(p.cleaning());

    p.beginPreview(1, id);
    p.updatePreview("preview", 1, id);
    p.transition(Phase::transcribing(), id);
    EXPECT_EQ(p.transcript(), "preview") << "the last preview stays on screen";
    EXPECT_TRUE(p.draftIsRecent());
    // Newer than 1, yet refused because previews start only while listening. The revision
    // therefore stays 1, and the next two calls carry a matching number and are refused for their
    // phase.
    p.beginPreview(2, id);
    p.updatePreview("late preview", 1, id);
    p.previewFailed(1, id);
    EXPECT_EQ(p.previewRevision(), 1u);
    EXPECT_EQ(p.transcript(), "preview");
    EXPECT_FALSE(p.previewUnavailable());

    p.setCleaning(true, id);
    EXPECT_TRUE(p.cleaning());
    // Even a partial transcription replaces the preview text and ends its standing as a recent
    // draft.
    p.updateTranscript("partial", false, id);
    EXPECT_FALSE(p.draftIsRecent());
    // A final text closes the transcript: both the later partial and the later final text are
    // dropped.
    p.updateTranscript("final", true, id);
    p.updateTranscript("after final", false, id);
    p.updateTranscript("after final", true, id);
    EXPECT_EQ(p.transcript(), "final");
    EXPECT_TRUE(p.transcriptIsFinal());

    // Leaving transcribing switches cleaning off but keeps the text. Entering a result then clears
    // it, because from there on the result carries its own transcript.
    p.transition(Phase::inserting(), id);
    EXPECT_FALSE(p.cleaning());
    EXPECT_EQ(p.transcript(), "final");
    p.transition(Phase::result(result(Kind::pasteSent, "final")), id);
    EXPECT_EQ(p.transcript(), "");
    EXPECT_FALSE(p.transcriptIsFinal());
    EXPECT_EQ(p.result(), result(Kind::pasteSent, "final"));
}

// Project and language are matched by id but not by phase, so values that arrive after the result
// is on screen still land.
TEST_F(DictationPresentationTest, ChipsFollowTheirDictationInAnyPhase) {
    p.begin(id, Phase::result(result(Kind::failure)));
    p.setProject("Work", std::nullopt, true, id);
    // The flag doesn't depend on the value: the language is shown while none is set, and further
    // down hidden while French is set.
    p.setLanguage(std::nullopt, true, id);
    EXPECT_EQ(p.project(), "Work");
    EXPECT_EQ(p.projectSymbol(), std::nullopt);
    EXPECT_TRUE(p.projectTentative());
    EXPECT_TRUE(p.showsLanguage());
    p.setLanguage(Language{"fr"}, false, id);
    EXPECT_EQ(p.language(), Language{"fr"});
    EXPECT_FALSE(p.showsLanguage());
}

TEST_F(DictationPresentationTest, HidesOnlyThroughBeginAfterATransitionToHidden) {
    listening();
    p.beginPreview(1, id);
    p.updatePreview("kept", 1, id);
    p.transition(Phase::hidden(), id);
    EXPECT_EQ(p.phase(), Phase::hidden());
    EXPECT_EQ(p.transcript(), "kept");
    // The id still matches, so this is refused only because the presentation is hidden. A late
    // step of the same dictation can't bring the capsule back.
    p.transition(Phase::listening(), id);
    EXPECT_EQ(p.phase(), Phase::hidden()) << "only begin shows the capsule again";
}

TEST_F(DictationPresentationTest, DismissesWithoutAnIdWhateverItShows) {
    listening();
    p.setProject("Work", std::nullopt, false, id);
    EXPECT_FALSE(p.dismiss(other));
    EXPECT_EQ(p.phase(), Phase::listening());
    // Without an id the call isn't tied to a dictation and hides what is there. It changes the
    // phase but leaves the id and project in place.
    EXPECT_TRUE(p.dismiss());
    EXPECT_EQ(p.phase(), Phase::hidden());
    EXPECT_EQ(p.id(), id);
    EXPECT_EQ(p.project(), "Work") << "chips wait for the next begin";
}

TEST_F(DictationPresentationTest, ExpiresOnlyPassingResults) {
    for (auto kind :
         {Kind::pasteSent, Kind::copyRequired, Kind::failure, Kind::noSpeech, Kind::tooShort, Kind::learned}) {
        // begin works from hidden as well as from a result, so each kind starts from the same
        // point although the round before may have expired.
        p.begin(id, Phase::result(result(kind, "text")));
        const bool passing = kind == Kind::pasteSent || kind == Kind::learned;
        // The wrong id goes first, while there is still a result to expire. After a successful
        // expire the answer would be false for any id.
        EXPECT_FALSE(p.expire(other));
        EXPECT_EQ(p.expire(id), passing) << static_cast<int>(kind);
        EXPECT_EQ(p.phase().kind(), passing ? Phase::Kind::hidden : Phase::Kind::result);
        EXPECT_EQ(DictationResult::passing(kind), passing);
    }
    listening();
    EXPECT_FALSE(p.expire(id)) << "only a result expires";
}

// Listening expands only once there is text, while transcribing and inserting expand without any.
// Among results, failure and copyRequired expand but pasteSent doesn't, and hidden stays collapsed
// even with a kept text.
TEST(DictationPresentation, ShowsExpandedContentAndDraftLabelsAsTheCapsuleNeeds) {
    const QUuid id = QUuid::createUuid();
    struct Case {
        std::string name;
        std::function<void(DictationPresentation&)> setUp;
        bool expanded;
        std::optional<QString> label;
    };
    // This label belongs to preview text while listening, the next one to a partial transcription.
    // Final text, missing text, results and hidden have none.
    const auto recent = QStringLiteral("Recent draft · may change");
    const auto still = QStringLiteral("Draft · still transcribing");
    const std::vector<Case> cases{
        {"hidden", [](auto&) {}, false, std::nullopt},
        {"listening without text", [&](auto& p) { p.begin(id, Phase::listening()); }, false, std::nullopt},
        {"listening with a preview",
         [&](auto& p) {
             p.begin(id, Phase::listening());
             p.beginPreview(1, id);
             p.updatePreview("hi", 1, id);
         },
         true, recent},
        {"transcribing without text", [&](auto& p) { p.begin(id, Phase::transcribing()); }, true, std::nullopt},
        {"transcribing a partial text",
         [&](auto& p) {
             p.begin(id, Phase::transcribing());
             p.updateTranscript("part", false, id);
         },
         true, still},
        {"transcribing the final text",
         [&](auto& p) {
             p.begin(id, Phase::transcribing());
             p.updateTranscript("all", true, id);
         },
         true, std::nullopt},
        {"inserting without text", [&](auto& p) { p.begin(id, Phase::inserting()); }, true, std::nullopt},
        {"a failure without text", [&](auto& p) { p.begin(id, Phase::result(result(Kind::failure))); }, true,
         std::nullopt},
        {"a pasted result with text", [&](auto& p) { p.begin(id, Phase::result(result(Kind::pasteSent, "x"))); }, false,
         std::nullopt},
        {"a copy result with text", [&](auto& p) { p.begin(id, Phase::result(result(Kind::copyRequired, "x"))); }, true,
         std::nullopt},
        {"hidden with a kept preview",
         [&](auto& p) {
             p.begin(id, Phase::listening());
             p.beginPreview(1, id);
             p.updatePreview("hi", 1, id);
             // The text "hi" survives this transition, so the row shows that text alone decides
             // neither expansion nor label.
             p.transition(Phase::hidden(), id);
         },
         false, std::nullopt},
    };
    for (const auto& c : cases) {
        DictationPresentation p;
        c.setUp(p);
        EXPECT_EQ(p.showsExpandedContent(), c.expanded) << c.name;
        EXPECT_EQ(p.draftLabel(), c.label) << c.name;
    }
    // The middle dot takes two bytes in UTF-8, so 25 characters give 26 bytes here and 26 give 27
    // below. A source file read in another encoding would change these sizes.
    EXPECT_EQ(recent.toUtf8().size(), 26);
    EXPECT_EQ(still.toUtf8().size(), 27);
}

TEST(DictationResult, CopiesOnlyWithATranscript) {
    for (auto kind : {Kind::pasteSent, Kind::failure, Kind::learned}) {
        // The title is filled in by the helper, so only the empty transcript can make this false;
        // the kind plays no part.
        EXPECT_FALSE(result(kind).canCopy());
        EXPECT_TRUE(result(kind, "t").canCopy());
    }
    const auto entry = QUuid::createUuid();
    const auto failure = DictationResult::failure("Couldn’t transcribe", "detail", "kept", entry);
    // The factory takes title and detail first, whereas the struct stores transcript and entry id
    // before them. Spelling out the aggregate pins that reordering.
    EXPECT_EQ(failure, (DictationResult{Kind::failure, "kept", entry, "Couldn’t transcribe", "detail"}));
    EXPECT_NE(failure, DictationResult::failure("Couldn’t transcribe", "detail", "kept"));
}
