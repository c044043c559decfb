/*
 * Runs a dictation session through every pairing of operation and starting place, and checks the
 * state, id and return value that follow. make reaches a place through the session's own calls,
 * apply performs one operation on it, and the outcome is compared with a table of accepted
 * transitions; a pair without a row must leave the session equal to its earlier copy. The calls
 * depend on order: prepared comes before begin, and begin hands out the id that started, inserting
 * and finish must present. Shorter tests follow single stories such as an early release or a late
 * callback, and the last ones cover raw strings and durations.
 */
#include "kit/dictation/dictation_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>

using namespace quillora;

namespace {

// Every place a session can stand in, reached through its own transitions.
enum class Setup {
    preparing,
    ready,
    starting,
    // Has the same state as starting and differs only in the finishesWhenStarted flag, which the
    // early release sets.
    startingReleased,
    recording,
    // Reached by a release before started, so the session records with finishesWhenStarted still
    // set.
    recordingAfterEarlyRelease,
    transcribing,
    // The state is transcribing, but it was entered straight from ready, without a capture.
    retrying,
    inserting,
    error,
};

// Each call builds an independent session with its own random id, so two sessions made for the
// same running place don't compare equal. Take a copy when a before and after comparison is
// needed.
DictationSession make(Setup setup) {
    DictationSession s;
    // prepared has to come first: begin is refused while preparing, and dereferencing the empty
    // optional it then returns would be undefined behaviour.
    auto live = [&s] {
        s.prepared();
        return *s.begin();
    };
    switch (setup) {
    case Setup::preparing: break;
    case Setup::ready: s.prepared(); break;
    case Setup::starting: live(); break;
    // The comma operator runs live before release and joins both into one statement. The id can be
    // dropped because release takes none.
    case Setup::startingReleased: live(), s.release(); break;
    // The argument is evaluated before started runs, so begin has already handed out the id that
    // started checks.
    case Setup::recording: s.started(live()); break;
    case Setup::recordingAfterEarlyRelease: {
        const auto id = live();
        s.release();
        s.started(id);
        break;
    }
    case Setup::transcribing: s.started(live()), s.release(); break;
    case Setup::retrying: s.prepared(), s.beginRetry(); break;
    case Setup::inserting: {
        const auto id = live();
        s.started(id), s.release(), s.inserting(id);
        break;
    }
    // Needs the id from begin, since finish ignores one that isn't current; true marks the
    // dictation as failed.
    case Setup::error: s.finish(live(), true); break;
    }
    return s;
}

// Kept by hand beside the enum. A place missing here would be skipped by the loops without any
// failure.
const std::vector<Setup> allSetups{Setup::preparing,    Setup::ready,
                                   Setup::starting,     Setup::startingReleased,
                                   Setup::recording,    Setup::recordingAfterEarlyRelease,
                                   Setup::transcribing, Setup::retrying,
                                   Setup::inserting,    Setup::error};

// What an operation handed back: nothing (void), a flag, or an optional id.
using Result = std::variant<std::monostate, bool, std::optional<QUuid>>;

enum class Op {
    prepared,
    begin,
    startedCurrent,
    startedStale,
    release,
    beginRetry,
    insertingCurrent,
    insertingStale,
    finishCurrent,
    finishCurrentFailed,
    finishStale,
    cancel,
    fail,
};

// Also serves as the list of operations to run: the table test loops over this map, so an
// operation without a name is not exercised.
const std::map<Op, std::string> opNames{
    {Op::prepared, "prepared"},
    {Op::begin, "begin"},
    {Op::startedCurrent, "started(current)"},
    {Op::startedStale, "started(stale)"},
    {Op::release, "release"},
    {Op::beginRetry, "beginRetry"},
    {Op::insertingCurrent, "inserting(current)"},
    {Op::insertingStale, "inserting(stale)"},
    {Op::finishCurrent, "finish(current)"},
    {Op::finishCurrentFailed, "finish(current, failed)"},
    {Op::finishStale, "finish(stale)"},
    {Op::cancel, "cancel"},
    {Op::fail, "fail"},
};

Result apply(DictationSession& s, Op op) {
    // In places that hold no id a random one stands in, so the current variants also check that
    // nothing matches when there is nothing to match.
    const QUuid current = s.id().value_or(QUuid::createUuid());
    const QUuid stale = QUuid::createUuid();
    switch (op) {
    // Empty braces give the variant's first alternative, monostate, which keeps a void operation
    // apart from one that returned false or an empty id.
    case Op::prepared: s.prepared(); return {};
    case Op::begin: return s.begin();
    case Op::startedCurrent: return s.started(current);
    case Op::startedStale: return s.started(stale);
    case Op::release: return s.release();
    case Op::beginRetry: return s.beginRetry();
    case Op::insertingCurrent: return s.inserting(current);
    case Op::insertingStale: return s.inserting(stale);
    case Op::finishCurrent: s.finish(current, false); return {};
    case Op::finishCurrentFailed: s.finish(current, true); return {};
    case Op::finishStale: s.finish(stale, false); return {};
    case Op::cancel: s.cancel(); return {};
    case Op::fail: s.fail(); return {};
    }
    return {};
}

// What became of the id.
enum class IdAfter { kept, none, fresh };
// What the operation returned when it was accepted.
enum class Returned { nothing, accepted, currentId, freshId };

// One row says that op is accepted from a place and what the session must look like afterwards.
// The pair of op and from is the key and may appear only once, because the lookup takes the first
// match.
struct Accepted {
    Op op;
    Setup from;
    DictationState state;
    // True while an early release is waiting to be honoured. A release in starting sets it,
    // started carries it into recording, and the next release clears it on the way to
    // transcribing.
    bool finishesWhenStarted;
    IdAfter id;
    // nothing covers void operations and also a release during starting, which is accepted but
    // returns an empty optional because no recording exists yet.
    Returned result;
};

using S = DictationState;
using enum Setup;

// Every accepted transition. Any operation in a place not listed here must be refused silently.
const std::vector<Accepted> acceptedTransitions{
    {Op::prepared, preparing, S::ready, false, IdAfter::none, Returned::nothing},
    {Op::prepared, ready, S::ready, false, IdAfter::none, Returned::nothing},
    {Op::prepared, error, S::ready, false, IdAfter::none, Returned::nothing},
    {Op::begin, ready, S::starting, false, IdAfter::fresh, Returned::freshId},
    {Op::startedCurrent, starting, S::recording, false, IdAfter::kept, Returned::accepted},
    {Op::startedCurrent, startingReleased, S::recording, true, IdAfter::kept, Returned::accepted},
    {Op::release, starting, S::starting, true, IdAfter::kept, Returned::nothing},
    {Op::release, startingReleased, S::starting, true, IdAfter::kept, Returned::nothing},
    {Op::release, recording, S::transcribing, false, IdAfter::kept, Returned::currentId},
    {Op::release, recordingAfterEarlyRelease, S::transcribing, false, IdAfter::kept, Returned::currentId},
    {Op::beginRetry, ready, S::transcribing, false, IdAfter::fresh, Returned::freshId},
    {Op::insertingCurrent, transcribing, S::inserting, false, IdAfter::kept, Returned::accepted},
    {Op::insertingCurrent, retrying, S::inserting, false, IdAfter::kept, Returned::accepted},
};

// Ending operations accept from every place a dictation runs in (finish) or from anywhere at all.
const std::set<Setup> running{starting,     startingReleased, recording, recordingAfterEarlyRelease,
                              transcribing, retrying,         inserting};

// Generates 34 rows: two kinds of finish for the seven running places, plus cancel and fail for
// all ten. With the 13 listed above that makes 47 accepted pairs out of 130, leaving 83 that must
// be refused.
std::vector<Accepted> endings() {
    std::vector<Accepted> rows;
    for (auto from : allSetups) {
        // Outside the running places the session holds no id for finish to match. Those pairs get
        // no row and so fall under the refusal check.
        if (running.contains(from)) {
            rows.push_back({Op::finishCurrent, from, S::ready, false, IdAfter::none, Returned::nothing});
            rows.push_back({Op::finishCurrentFailed, from, S::error, false, IdAfter::none, Returned::nothing});
        }
        rows.push_back({Op::cancel, from, S::ready, false, IdAfter::none, Returned::nothing});
        rows.push_back({Op::fail, from, S::error, false, IdAfter::none, Returned::nothing});
    }
    return rows;
}

std::string describe(Op op, Setup from) {
    static const std::map<Setup, std::string> setupNames{
        {preparing, "preparing"},       {ready, "ready"},
        {starting, "starting"},         {startingReleased, "starting, released early"},
        {recording, "recording"},       {recordingAfterEarlyRelease, "recording, released early"},
        {transcribing, "transcribing"}, {retrying, "transcribing a retry"},
        {inserting, "inserting"},       {error, "error"},
    };
    // at throws for a missing key, so a place added without a name fails loudly.
    return opNames.at(op) + " from " + setupNames.at(from);
}

}  // namespace

TEST(DictationSession, FollowsTheWholeTransitionTableAndRefusesEverythingElseSilently) {
    auto rows = acceptedTransitions;
    for (const auto& row : endings()) rows.push_back(row);

    for (const auto& [op, name] : opNames) {
        for (auto from : allSetups) {
            SCOPED_TRACE(describe(op, from));
            auto session = make(from);
            // Copied from this very session, because a second make would carry a different id and
            // spoil both the equality and the check that the id is kept.
            const auto before = session;
            const auto result = apply(session, op);

            const auto row =
                std::find_if(rows.begin(), rows.end(), [&](const Accepted& r) { return r.op == op && r.from == from; });
            if (row == rows.end()) {
                EXPECT_EQ(session, before) << "a refused transition changes nothing";
                // get_if gives null when the variant holds another type. Void operations thus pass
                // both checks below and are judged by the equality alone.
                if (auto flag = std::get_if<bool>(&result)) {
                    EXPECT_FALSE(*flag);
                }
                if (auto id = std::get_if<std::optional<QUuid>>(&result)) {
                    EXPECT_FALSE(id->has_value());
                }
                continue;
            }

            EXPECT_EQ(session.state(), row->state);
            EXPECT_EQ(session.finishesWhenStarted(), row->finishesWhenStarted);
            switch (row->id) {
            case IdAfter::kept: EXPECT_EQ(session.id(), before.id()); break;
            case IdAfter::none: EXPECT_FALSE(session.id().has_value()); break;
            case IdAfter::fresh:
                // Asserts instead of expecting, because the next line dereferences the optional.
                ASSERT_TRUE(session.id().has_value());
                EXPECT_FALSE(session.id()->isNull());
                EXPECT_NE(session.id(), before.id());
                break;
            }
            switch (row->result) {
            case Returned::nothing:
                if (auto id = std::get_if<std::optional<QUuid>>(&result)) {
                    EXPECT_FALSE(id->has_value());
                }
                break;
            case Returned::accepted: EXPECT_EQ(std::get<bool>(result), true); break;
            case Returned::currentId: EXPECT_EQ(std::get<std::optional<QUuid>>(result), before.id()); break;
            // The returned id must be the one the session now holds, as callers have to hand it
            // back with started, inserting and finish.
            case Returned::freshId: EXPECT_EQ(std::get<std::optional<QUuid>>(result), session.id()); break;
            }
        }
    }
}

TEST(DictationSession, KeepsItsInvariantsInEveryPlace) {
    for (auto from : allSetups) {
        const auto s = make(from);
        // An id exists exactly while a dictation runs. Code that finds one in ready, preparing or
        // error would be looking at a broken session.
        const bool holdsId = s.state() == S::starting || s.state() == S::recording || s.state() == S::transcribing ||
                             s.state() == S::inserting;
        EXPECT_EQ(s.id().has_value(), holdsId) << rawValue(s.state()).toStdString();
        // The implication goes one way: a flagged session is capturing, but a plain recording is
        // capturing without the flag.
        if (s.finishesWhenStarted()) {
            EXPECT_TRUE(s.capturing());
        }
    }
}

TEST(DictationSession, FinishesAtOnceWhenReleasedWhileTheMicrophoneWasOpening) {
    DictationSession s;
    s.prepared();
    const auto id = *s.begin();
    // With the microphone still opening there is nothing to transcribe, so the release is only
    // remembered and no id comes back.
    EXPECT_EQ(s.release(), std::nullopt);
    ASSERT_TRUE(s.started(id));
    ASSERT_TRUE(s.finishesWhenStarted());
    // started doesn't move on to transcribing by itself. The caller has to look at the flag and
    // release once more, and this second call returns the id.
    EXPECT_EQ(s.release(), id);
    EXPECT_FALSE(s.finishesWhenStarted());
    EXPECT_EQ(s.state(), S::transcribing);
}

TEST(DictationSession, IgnoresALateCallbackOfAnEarlierDictation) {
    DictationSession s;
    s.prepared();
    const auto first = *s.begin();
    s.cancel();
    // Works without another prepared because cancel leads to ready, not back to preparing.
    const auto second = *s.begin();
    EXPECT_FALSE(s.started(first));
    // finish returns nothing, so its refusal shows only in the state and id checked below. Had the
    // old id been accepted, the session would be in error.
    s.finish(first, true);
    EXPECT_EQ(s.state(), S::starting);
    EXPECT_EQ(s.id(), second);
}

TEST(DictationSession, StaysInErrorUntilPreparedAgain) {
    DictationSession s;
    EXPECT_EQ(s.begin(), std::nullopt) << "a new session is preparing";
    s.prepared();
    s.finish(*s.begin(), true);
    EXPECT_EQ(s.begin(), std::nullopt);
    EXPECT_EQ(s.beginRetry(), std::nullopt);
    // prepared leads from error to ready. According to the table above cancel does so too, while
    // begin and beginRetry don't.
    s.prepared();
    EXPECT_TRUE(s.begin().has_value());
}

// Capturing is narrower than running: transcribing and inserting still hold an id but no longer
// capture.
TEST(DictationState, CapturesExactlyWhileStartingOrRecording) {
    for (auto [state, capturing] : {std::pair{S::preparing, false},
                                    {S::ready, false},
                                    {S::starting, true},
                                    {S::recording, true},
                                    {S::transcribing, false},
                                    {S::inserting, false},
                                    {S::error, false}}) {
        EXPECT_EQ(isCapturing(state), capturing) << rawValue(state).toStdString();
    }
}

TEST(DictationState, RoundTripsEveryRawStringAndRejectsOthers) {
    for (auto state : {S::preparing, S::ready, S::starting, S::recording, S::transcribing, S::inserting, S::error}) {
        EXPECT_EQ(dictationStateFromRaw(rawValue(state)), state);
    }
    // The round trip alone would pass with any consistent spelling, so one literal is pinned as
    // well.
    EXPECT_EQ(rawValue(S::transcribing), "transcribing");
    // Matching is exact: other letter case, a leading space, an empty string and an unknown word
    // all give no state.
    for (const char* raw : {"Ready", "", "READY", " ready", "idle"}) {
        EXPECT_EQ(dictationStateFromRaw(raw), std::nullopt) << raw;
    }
}

TEST(SecondsValue, ConvertsAnyDurationToFractionalSeconds) {
    using namespace std::chrono_literals;
    // A cast to whole seconds would give 1 here and 0 for the -250 ms below; the fraction and the
    // sign both have to survive.
    EXPECT_DOUBLE_EQ(secondsValue(1500ms), 1.5);
    EXPECT_DOUBLE_EQ(secondsValue(3s), 3.0);
    EXPECT_DOUBLE_EQ(secondsValue(std::chrono::nanoseconds(1)), 1e-9);
    EXPECT_DOUBLE_EQ(secondsValue(-250ms), -0.25);
}
