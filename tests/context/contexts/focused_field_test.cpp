#include "context/contexts/focused_field.h"

#include "context/contexts/field_text.h"
#include "context/contexts/field_window.h"
#include "context/contexts/sensitive_apps.h"
#include "kit/common/unicode_text.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

constexpr FieldWindow::Limits dictationLimits{500, 200, 150};

struct WindowCase {
    const char* name;
    FieldRange selection;
    std::int64_t length;
    FieldWindow expected;
};

class FieldWindowClamping : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FieldWindowClamping, ReadsAroundTheSelectionWithinTheText) {
    const auto& c = GetParam();
    EXPECT_EQ(FieldWindow(c.selection, c.length, dictationLimits), c.expected);
}

FieldWindow window(FieldRange before, FieldRange selected, FieldRange after, FieldRange selection,
                   std::int64_t length) {
    FieldWindow w;
    w.before = before;
    w.selected = selected;
    w.after = after;
    w.selection = selection;
    w.length = length;
    return w;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldWindowClamping,
    ::testing::Values(
        WindowCase{"CaretInsideALongText",
                   {1000, 1000},
                   5000,
                   window({500, 1000}, {1000, 1000}, {1000, 1150}, {1000, 1000}, 5000)},
        WindowCase{"CaretAtTheStart", {0, 0}, 100, window({0, 0}, {0, 0}, {0, 100}, {0, 0}, 100)},
        WindowCase{"SelectionBeyondTheText", {80, 120}, 100, window({0, 80}, {80, 100}, {100, 100}, {80, 100}, 100)},
        WindowCase{"SelectionBackwards", {120, 80}, 200, window({0, 120}, {120, 120}, {120, 200}, {120, 120}, 200)},
        WindowCase{"NegativeOffsetsAndLength", {-5, -2}, -7, window({0, 0}, {0, 0}, {0, 0}, {0, 0}, 0)},
        WindowCase{"LongSelectionReadsItsStart",
                   {600, 900},
                   1000,
                   window({100, 600}, {600, 800}, {900, 1000}, {600, 900}, 1000)}),
    [](const auto& info) { return std::string(info.param.name); });

QList<Hint> hintsOf(const QString& value, FieldRange selection) {
    return FieldText(value, FieldWindow(selection, value.size(), dictationLimits)).hints();
}

TEST(FieldText, CutsTheThreeStretchesAndRepairsASurrogateCutInHalf) {
    // 😀 is two UTF-16 units; the window's before-stretch starts between them.
    const QString value = QStringLiteral("x😀") + QString(499, u'a') + QStringLiteral(" tail");
    const FieldWindow w(FieldRange{502, 502}, value.size(), dictationLimits);
    const FieldText text(value, w);
    EXPECT_EQ(w.before, (FieldRange{2, 502}));
    EXPECT_EQ(text.before, QStringLiteral("\uFFFD") + QString(499, u'a'));
    EXPECT_EQ(text.after, QStringLiteral(" tail"));
    // A stretch without spaces is one long word: kept, less the replacement character.
    EXPECT_EQ(text.hints(), (QList<Hint>{Hint(QString(499, u'a'), Hint::Kind::before),
                                         Hint(QStringLiteral("tail"), Hint::Kind::after)}));
}

TEST(FieldText, DropsThePartialWordsAtTheOuterCuts) {
    const QString head = QString(600, u'x') + QStringLiteral(" start of the kept text ");
    const QString value = head + QStringLiteral("end of text and more words ") + QString(200, u'y');
    const auto caret = head.size();
    const QList<Hint> hints = hintsOf(value, {caret, caret});
    ASSERT_EQ(hints.size(), 2);
    EXPECT_EQ(hints[0], Hint(QStringLiteral("start of the kept text"), Hint::Kind::before));
    // The after-stretch ends inside the run of y: that partial word goes.
    EXPECT_EQ(hints[1], Hint(QStringLiteral("end of text and more words"), Hint::Kind::after));
}

TEST(FieldText, KeepsTheFirstAndLastWordsWhenTheStretchesReachTheEnds) {
    EXPECT_EQ(hintsOf(QStringLiteral("Hello there general"), {6, 11}),
              (QList<Hint>{Hint(QStringLiteral("Hello"), Hint::Kind::before),
                           Hint(QStringLiteral("there"), Hint::Kind::selected),
                           Hint(QStringLiteral("general"), Hint::Kind::after)}));
}

TEST(FieldText, ASelectionOverTheLimitLosesItsPartialLastWord) {
    const QString word = QStringLiteral("abcdefghi ");  // 10 units
    const QString long300 = word.repeated(30);
    EXPECT_EQ(hintsOf(long300 + QStringLiteral("!"), {0, 300}).value(0),
              Hint(UnicodeText::trimmed(word.repeated(20)), Hint::Kind::selected));
    // 195 units ending mid-word but within the limit: kept whole.
    const QString shorter = word.repeated(19) + QStringLiteral("abcde");
    const QList<Hint> hints = hintsOf(shorter + QStringLiteral("fgh"), {0, shorter.size()});
    EXPECT_EQ(hints.value(0), Hint(shorter, Hint::Kind::selected));
}

TEST(FieldText, WhiteSpaceOnlyStretchesGiveNoHints) {
    EXPECT_TRUE(hintsOf(QStringLiteral("  \n\t  "), {3, 3}).isEmpty());
}

QCoro::Task<QList<Hint>> askField(std::optional<FieldText> answer, int* reads) {
    FocusedField field([answer, reads]() -> QCoro::Task<std::optional<FieldText>> {
        ++*reads;
        co_return answer;
    });
    auto hints = field.hints({});
    co_return co_await hints;
}

TEST(FocusedField, GivesTheFieldsHintsOrNoneWhenNothingWasRead) {
    int reads = 0;
    std::optional<QList<Hint>> hints;
    const FieldText text(QStringLiteral("one two"), FieldWindow({4, 4}, 7, dictationLimits));
    ASSERT_TRUE(test::runTask(askField(text, &reads), hints).finished);
    EXPECT_EQ(*hints, text.hints());
    ASSERT_TRUE(test::runTask(askField(std::nullopt, &reads), hints).finished);
    EXPECT_TRUE(hints->isEmpty());
    EXPECT_EQ(reads, 2);
}

TEST(SensitiveApps, TerminalsArePartOfTheFieldsListAndMatchExactly) {
    EXPECT_EQ(SensitiveApps::secret().size(), 10);
    EXPECT_EQ(SensitiveApps::terminals().size(), 9);
    EXPECT_EQ(SensitiveApps::fields().size(), 19);
    EXPECT_TRUE(SensitiveApps::fields().contains(QStringLiteral("com.apple.Terminal")));
    EXPECT_FALSE(SensitiveApps::secret().contains(QStringLiteral("com.apple.Terminal")));
    EXPECT_FALSE(SensitiveApps::fields().contains(QStringLiteral("com.apple.terminal")));
}

}  // namespace
}  // namespace quillora
