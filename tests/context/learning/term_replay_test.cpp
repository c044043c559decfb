/*
 * Checks how a term is judged by recognising recordings twice, once plain and once with the term
 * as a hint. The scripted replay stands in for the recogniser: it answers from two maps and logs
 * each call, so tests can check both the verdict and the order of the work. A verdict says whether
 * the hint fixed the dictation the term came from, and how many of the other dictations it
 * changed. The last tests check the damage threshold and the word search directly.
 */
#include "context/learning/term_replay.h"

#include "support/async_test.h"

#include <QMap>

#include <gtest/gtest.h>

namespace quillora {
namespace {

// Answers each (entry, hints) pair from a script and logs the calls in order.
struct ScriptedReplay {
    struct Call {
        QUuid entry;
        QStringList hints;
        friend bool operator==(const Call&, const Call&) = default;
    };

    // Answers without and with hints, by entry. An entry missing from a map answers with a null
    // string, so an unscripted dictation reads the same both times.
    QMap<QUuid, QString> plain;
    QMap<QUuid, QString> hinted;
    // Counts from one, over plain and hinted calls together.
    std::optional<int> failAtCall;
    QList<Call> calls;

    // The returned function refers to this object, which therefore has to outlive the judgement
    // that uses it.
    TermReplay::Replay replay() {
        return [this](QUuid entry, QStringList hints) -> QCoro::Task<std::expected<QString, LearnError>> {
            // Logged before the failure check, so the failing call is part of the log and of the
            // count.
            calls.append({entry, hints});
            if (failAtCall && int(calls.size()) == *failAtCall)
                co_return std::unexpected(LearnError::failed(QStringLiteral("no audio")));
            co_return (hints.isEmpty() ? plain : hinted).value(entry);
        };
    }

    // Runs the judgement to its end and hands back its result. A task that does not finish fails
    // the test without stopping it, and the caller then gets a cancelled error in place of a
    // verdict.
    std::expected<TermReplay::Verdict, LearnError> judge(const QString& term, QUuid dictation, QList<QUuid> others) {
        std::optional<std::expected<TermReplay::Verdict, LearnError>> result;
        EXPECT_TRUE(test::runTask(TermReplay::judge(term, dictation, std::move(others), replay()), result).finished);
        return result.value_or(std::unexpected(LearnError::cancelled()));
    }
};

const QUuid dictation = QUuid::createUuid();

struct FixedCase {
    const char* name;
    const char* term;
    const char* plain;
    const char* hinted;
    bool fixed;
};

class TermReplayFixed : public ::testing::TestWithParam<FixedCase> {};

// Checks the same answer along two ways, through a full judgement without other dictations and
// through the comparison of the two texts alone.
TEST_P(TermReplayFixed, CountsTheTermOnlyWhereTheHintBroughtIt) {
    const auto& c = GetParam();
    ScriptedReplay script;
    script.plain[dictation] = QString::fromUtf8(c.plain);
    script.hinted[dictation] = QString::fromUtf8(c.hinted);
    const auto verdict = script.judge(QString::fromUtf8(c.term), dictation, {});
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->fixed, c.fixed);
    EXPECT_EQ(TermReplay::fixes(QString::fromUtf8(c.term), QString::fromUtf8(c.plain), QString::fromUtf8(c.hinted)),
              c.fixed);
}

// The term has to be absent from the plain text and present in the hinted one. Words are compared
// without letter case or outer punctuation, and those of a longer term have to be adjacent: "Anna,
// the Smith" does not contain "Anna Smith". A term of punctuation alone has no words and cannot be
// fixed.
INSTANTIATE_TEST_SUITE_P(
    Recognitions, TermReplayFixed,
    ::testing::Values(FixedCase{"HintBroughtTheTerm", "Kubectl", "run cube cuddle", "run kubectl", true},
                      FixedCase{"OtherCaseAndPunctuationStillCount", "kate", "call Cate", "call Kate, please", true},
                      FixedCase{"AlreadyThereWithoutTheHint", "Kate", "call Kate", "call Kate", false},
                      FixedCase{"NeverThere", "Kate", "call Cate", "call Cate", false},
                      FixedCase{"MultiWordTermsMustBeContiguous", "Anna Smith", "Anna Smyth", "Anna, the Smith", false},
                      FixedCase{"MultiWordTermTogether", "Anna Smith", "Anna Smyth", "to Anna Smith!", true},
                      FixedCase{"AnEmptyTermIsNeverFixed", "…", "call", "call …", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TermReplay, RecognisesEachDictationPlainThenHintedInTheGivenOrder) {
    ScriptedReplay script;
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    script.plain = {{dictation, "cube cuddle"}, {first, "hello"}, {second, "get pods"}};
    script.hinted = {{dictation, "kubectl"}, {first, "Hello!"}, {second, "kubectl get pods"}};

    const auto verdict = script.judge(QStringLiteral("kubectl"), dictation, {first, second});

    ASSERT_TRUE(verdict.has_value());
    // One of the two others changed: "Hello!" has the same words as "hello", whereas the second
    // gained a word it did not have.
    EXPECT_EQ(*verdict, (TermReplay::Verdict{true, 1, 2}));
    const QStringList hint{"kubectl"};
    EXPECT_EQ(script.calls,
              (QList<ScriptedReplay::Call>{
                  {dictation, {}}, {dictation, hint}, {first, {}}, {first, hint}, {second, {}}, {second, hint}}));
}

// With nothing scripted, the answers are all alike, so nothing is fixed or changed. The calls
// still number eight, two for the dictation and two for each of three others.
TEST(TermReplay, EveryReplayRunsEvenWhenTheTermFixedNothing) {
    ScriptedReplay script;
    const QList<QUuid> others{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
    const auto verdict = script.judge(QStringLiteral("kubectl"), dictation, others);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(*verdict, (TermReplay::Verdict{false, 0, 3}));
    EXPECT_EQ(script.calls.size(), 2 + 2 * 3);
}

TEST(TermReplay, TheFirstFailureEndsTheJudgement) {
    ScriptedReplay script;
    // The third call is the plain recognition of the first other dictation. It ends the judgement,
    // so three of the planned six calls are made and no partial verdict is returned.
    script.failAtCall = 3;
    const auto verdict = script.judge(QStringLiteral("kubectl"), dictation, {QUuid::createUuid(), QUuid::createUuid()});
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error(), LearnError::failed(QStringLiteral("no audio")));
    EXPECT_EQ(script.calls.size(), 3);
}

TEST(TermReplay, NoOthersNeverDamage) {
    ScriptedReplay script;
    const auto verdict = script.judge(QStringLiteral("kubectl"), dictation, {});
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->changed, 0);
    EXPECT_EQ(verdict->others, 0);
    EXPECT_FALSE(verdict->damages());
}

// Both conditions have to hold. One change of one is a full share but a single change; two of six
// is exactly a third and not more; two of five and four of ten pass both.
TEST(TermReplay, DamageNeedsTwoChangesAndMoreThanAThirdOfTheOthers) {
    struct Case {
        int changed;
        int others;
        bool damages;
    };
    for (const auto& c : {Case{1, 1, false}, Case{1, 2, false}, Case{1, 10, false}, Case{2, 5, true}, Case{2, 6, false},
                          Case{3, 10, false}, Case{4, 10, true}, Case{2, 2, true}}) {
        EXPECT_EQ((TermReplay::Verdict{true, c.changed, c.others}.damages()), c.damages)
            << c.changed << " of " << c.others;
    }
}

// The words sought come first, the words searched second. An empty search is not contained in
// anything, which is what keeps a term without words from counting as fixed.
TEST(TermReplay, ContainsWantsAContiguousNonEmptyRun) {
    EXPECT_TRUE(TermReplay::contains({"b", "c"}, {"a", "b", "c"}));
    EXPECT_FALSE(TermReplay::contains({"a", "c"}, {"a", "b", "c"}));
    EXPECT_FALSE(TermReplay::contains({}, {"a"}));
    EXPECT_FALSE(TermReplay::contains({"a", "b"}, {"a"}));
    EXPECT_TRUE(TermReplay::contains({"a"}, {"a"}));
}

}  // namespace
}  // namespace quillora
