#include "context/learning/learner_state.h"

#include "foundation/defaults.h"
#include "kit/history/feedback.h"
#include "stored_learner_state.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

const QUuid entry = QUuid::fromString(QStringLiteral("0b2f6c1e-4a3d-4e5f-9a8b-7c6d5e4f3a2b"));
const QUuid project = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));

LearnerEvent event(LearnerEvent::Kind kind, const QString& text) {
    LearnerEvent e;
    e.kind = kind;
    e.text = text;
    return e;
}

LearnerRun runWith(int events, double at = 787000000) {
    LearnerRun run;
    run.at = at;
    for (int i = 0; i < events; ++i) run.events.append(event(LearnerEvent::Kind::skipped, QString::number(i)));
    return run;
}

TEST(LearnerState, IsStoredAsExactCompactBytesAndReadBackThroughADefaultsFile) {
    LearnerState state;
    state.read = {QStringLiteral("0B2F6C1E-4A3D-4E5F-9A8B-7C6D5E4F3A2B@787000000.5"), QStringLiteral("A@1.0")};
    state.declined = {QStringLiteral("kubectl")};
    state.added = {{QStringLiteral("Atlas"), project}, {QStringLiteral("Kubectl"), std::nullopt}};
    LearnerEvent learned = event(LearnerEvent::Kind::learned, QStringLiteral("Atlas"));
    learned.heard = QStringLiteral("at last");
    learned.dictation = entry;
    learned.context = project;
    LearnerEvent held = event(LearnerEvent::Kind::heldBack, QStringLiteral("Kate"));
    held.heard = QStringLiteral("Cate");
    held.dictation = entry;
    held.changed = 2;
    held.others = 5;
    LearnerEvent skipped = event(LearnerEvent::Kind::skipped, QStringLiteral("high"));
    skipped.dictation = entry;
    skipped.reason = TermSkipReason::addedOrRemoved;
    state.runs = {LearnerRun(QDateTime(QDate(2025, 12, 10), QTime(9, 30, 0, 250), Qt::UTC), {learned, held, skipped})};

    test::TempFolder folder;
    const QString path = folder.filePath(QStringLiteral("Defaults.json"));
    {
        Defaults defaults(path);
        state.save(defaults);
    }
    Defaults reopened(path);
    const QByteArray expected = test::storedLearnerState;
    EXPECT_EQ(reopened.dataValue(LearnerState::key), expected);
    EXPECT_EQ(LearnerState(reopened), state);
}

TEST(LearnerState, NothingStoredGivesTheEmptyState) {
    const auto defaults = Defaults::inMemory();
    EXPECT_EQ(LearnerState(*defaults), LearnerState());
    defaults->set(LearnerState::key, QStringLiteral("{}"));  // a string, not data
    EXPECT_EQ(LearnerState(*defaults), LearnerState());
}

struct LenientCase {
    const char* name;
    const char* json;
    LearnerState expected;
};

LearnerState declinedOnly(const QString& term) {
    LearnerState state;
    state.declined = {term};
    return state;
}

LearnerState withRuns(QList<LearnerRun> runs) {
    LearnerState state;
    state.runs = std::move(runs);
    return state;
}

LearnerState withAdded(QList<AddedTerm> added) {
    LearnerState state;
    state.added = std::move(added);
    return state;
}

LearnerRun runOf(double at, QList<LearnerEvent> events) {
    LearnerRun run;
    run.at = at;
    run.events = std::move(events);
    return run;
}

class LearnerStateReading : public ::testing::TestWithParam<LenientCase> {};

TEST_P(LearnerStateReading, LosesOnlyWhatCannotBeRead) {
    EXPECT_EQ(LearnerState::decoded(QByteArray(GetParam().json)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, LearnerStateReading,
    ::testing::Values(
        LenientCase{"NotJson", "{nope", {}}, LenientCase{"AnArrayAtTheTop", R"([{"read":["x"]}])", {}},
        LenientCase{"AMistypedFieldCostsOnlyItself", R"({"read":3,"declined":["x"]})", declinedOnly("x")},
        LenientCase{"ASetWithANonStringIsEmpty", R"({"read":["a",1],"declined":["x"]})", declinedOnly("x")},
        LenientCase{"NullFieldsAreEmpty", R"({"read":null,"declined":["x"],"added":null,"runs":null})",
                    declinedOnly("x")},
        LenientCase{"ExtraKeysAreIgnored", R"({"declined":["x"],"future":{"a":1}})", declinedOnly("x")},
        LenientCase{"ABadEventDropsItsWholeRun",
                    R"({"runs":[{"at":1,"events":[{"kind":"skipped","text":"a"}]},)"
                    R"({"at":2,"events":[{"kind":"forgotten","text":"b"}]},)"
                    R"({"at":3.5,"events":[{"kind":"learned","text":"c"}]}]})",
                    withRuns({runOf(1, {event(LearnerEvent::Kind::skipped, "a")}),
                              runOf(3.5, {event(LearnerEvent::Kind::learned, "c")})})},
        LenientCase{"RunsNeedANumberAndEvents",
                    R"({"runs":[{"at":"1","events":[]},{"at":2},{"at":3,"events":[]},{"at":4,"events":{}}]})",
                    withRuns({runOf(3, {})})},
        LenientCase{"EventsFailOnMistypedOrUnknownValues",
                    R"({"runs":[{"at":1,"events":[{"kind":"skipped","text":"a","reason":"bored"}]},)"
                    R"({"at":2,"events":[{"kind":"skipped","text":"b","changed":"2"}]},)"
                    R"({"at":3,"events":[{"kind":"skipped"}]},)"
                    R"({"at":4,"events":[{"kind":"skipped","text":"d","dictation":"not-a-uuid"}]},)"
                    R"({"at":5,"events":[{"kind":"skipped","text":"e","heard":null,"reason":"tooShort"}]}]})",
                    withRuns({runOf(5, {[] {
                                        auto e = event(LearnerEvent::Kind::skipped, "e");
                                        e.reason = TermSkipReason::tooShort;
                                        return e;
                                    }()})})},
        LenientCase{"AddedTermsAreReadOneByOne",
                    R"({"added":[{"text":"a"},{"context":"11111111-2222-3333-4444-555555555555"},)"
                    R"({"text":"b","context":"x"},{"text":"c","context":null},)"
                    R"({"text":"d","context":"11111111-2222-3333-4444-555555555555"}]})",
                    withAdded({{"a", std::nullopt}, {"c", std::nullopt}, {"d", project}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LearnerState, UuidsAreReadInEitherCase) {
    const auto state = LearnerState::decoded(
        R"({"runs":[{"at":1,"events":[{"kind":"learned","text":"a","context":"0b2f6c1e-4a3d-4e5f-9a8b-7c6d5e4f3a2b"}]}]})");
    ASSERT_EQ(state.runs.size(), 1);
    EXPECT_EQ(state.runs[0].events[0].context, entry);
}

TEST(LearnerState, KeepsTheLastFiftyRunsWithEvents) {
    LearnerState state;
    for (int i = 1; i <= 50; ++i) state.record(runWith(1, i));
    state.record(runWith(0, 99));
    EXPECT_EQ(state.runs.size(), 50);
    EXPECT_EQ(state.runs.last().at, 50);

    state.record(runWith(2, 51));
    ASSERT_EQ(state.runs.size(), 50);
    EXPECT_EQ(state.runs.first().at, 2);
    EXPECT_EQ(state.runs.last().at, 51);
}

TEST(LearnerState, AllowRemovesTheLowerCaseTerm) {
    LearnerState state;
    state.declined = {QStringLiteral("kubectl"), QStringLiteral("atlas")};
    state.allow(QStringLiteral("Kubectl"));
    EXPECT_EQ(state.declined, QSet<QString>{QStringLiteral("atlas")});
}

TEST(LearnerState, MarksNameOneEditOfOneEntry) {
    struct Case {
        double at;
        const char* seconds;
    };
    for (const auto& c :
         {Case{787000000, "787000000.0"}, Case{787000000.5, "787000000.5"}, Case{787000000.123, "787000000.123"},
          Case{0.1 + 0.2, "0.30000000000000004"}, Case{1e-7, "0.0000001"}, Case{1e21, "1000000000000000000000.0"},
          Case{-2.5, "-2.5"}, Case{0, "0.0"}}) {
        Feedback edit;
        edit.at = c.at;
        EXPECT_EQ(LearnerState::mark(entry, edit), QStringLiteral("0B2F6C1E-4A3D-4E5F-9A8B-7C6D5E4F3A2B@") + c.seconds);
    }
    Feedback first;
    first.at = 787000000;
    Feedback later = first;
    later.at += 30;
    EXPECT_NE(LearnerState::mark(entry, first), LearnerState::mark(entry, later));
    EXPECT_EQ(LearnerState::mark(entry, first), LearnerState::mark(entry, first));
}

}  // namespace
}  // namespace quillora
