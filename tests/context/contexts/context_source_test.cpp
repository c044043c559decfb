/*
 * Checks the steps that shape a hint list, a length budget and the removal of repeats, and then
 * the dictation and retry recipes that build whole lists. CountingSource answers at once and
 * counts its calls, so a test can tell a source that was not asked from one whose answer was left
 * out. The recipe tests run gather() under runTask and compare the full list in order.
 */
#include "context/contexts/context_gathering.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::runTask;

Hint term(const QString& text) { return Hint(text, Hint::Kind::term); }

TEST(Budget, KeepsHintsFromTheFrontUntilOneDoesNotFit) {
    const Budget budget(1500);
    // A hint that is too long is dropped whole and also ends the list: b alone would fit, but it
    // comes later.
    EXPECT_TRUE(budget.apply({term(QString(1501, u'a')), term("b")}).isEmpty());
    const QList<Hint> exact{term(QString(1000, u'a')), term(QString(500, u'b'))};
    EXPECT_EQ(budget.apply(exact), exact);
    // 1000 + 500 uses up the 1500 exactly, so a single further character is too much.
    EXPECT_EQ(budget.apply(exact + QList<Hint>{term("c")}), exact);
    // A family emoji of several code points is one character.
    const QString family = QStringLiteral("👨‍👩‍👧");
    EXPECT_EQ(Budget(1).apply({term(family)}), QList<Hint>{term(family)});
}

TEST(Deduplicate, TheFirstHintWinsWhateverItsKind) {
    // The second hint differs in letter case and kind, yet counts as a repeat; the earlier
    // spelling and kind stay.
    const QList<Hint> hints{term("Quillora"), Hint("quillora", Hint::Kind::app), Hint("Other", Hint::Kind::before)};
    EXPECT_EQ(Deduplicate().apply(hints), (QList<Hint>{term("Quillora"), Hint("Other", Hint::Kind::before)}));
}

class CountingSource final : public ContextSource {
public:
    explicit CountingSource(QList<Hint> answer) : answer(std::move(answer)) {}
    QCoro::Task<QList<Hint>> hints(std::stop_token) override {
        ++calls;
        co_return answer;
    }
    QList<Hint> answer;
    int calls = 0;
};

QCoro::Task<DictationSettings> settingsOf(DictationSettings settings) { co_return settings; }

QCoro::Task<QList<Hint>> gatherDictation(bool readsNearbyText, std::shared_ptr<CountingSource> field) {
    DictationSettings settings;
    settings.vocabulary = {QStringLiteral("Travun"), QStringLiteral("Files")};
    settings.readsNearbyText = readsNearbyText;
    // Apart from letter case this repeats the vocabulary entry Files. Terms come first, so the
    // app's hint drops out of the result.
    const auto app = std::make_shared<CountingSource>(QList<Hint>{Hint("files", Hint::Kind::app)});
    const ContextRecipe recipe = ContextRecipe::dictation([settings] { return settingsOf(settings); }, app, field);
    auto gathering = recipe.gather();
    co_return co_await gathering;
}

TEST(ContextRecipe, TheDictationRecipeJoinsTermsAppAndFieldOnlyWhenAllowed) {
    const auto field = std::make_shared<CountingSource>(QList<Hint>{Hint("before text", Hint::Kind::before)});
    std::optional<QList<Hint>> hints;
    ASSERT_TRUE(runTask(gatherDictation(true, field), hints).finished);
    EXPECT_EQ(*hints, (QList<Hint>{term("Travun"), term("Files"), Hint("before text", Hint::Kind::before)}));
    ASSERT_TRUE(runTask(gatherDictation(false, field), hints).finished);
    EXPECT_EQ(*hints, (QList<Hint>{term("Travun"), term("Files")}));
    // Still 1 after both runs: with nearby text switched off the field is not asked at all.
    EXPECT_EQ(field->calls, 1);
}

TEST(ContextRecipe, RetryGivesTheSettingsVocabulary) {
    DictationSettings settings;
    settings.vocabulary = {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("b")};
    std::optional<QList<Hint>> hints;
    ASSERT_TRUE(runTask(ContextRecipe::retry(settings).gather(), hints).finished);
    EXPECT_EQ(*hints, (QList<Hint>{term("a"), term("b")}));
}

}  // namespace
}  // namespace quillora
