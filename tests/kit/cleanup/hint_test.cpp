#include "kit/cleanup/hint.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Kind = Hint::Kind;

TEST(ContextText, RendersNamesThenFieldTextEachKindInListOrder) {
    const QList<std::pair<QList<Hint>, QString>> cases{
        {{}, QString()},
        {{{"B", Kind::before}, {"F", Kind::after}, {"S", Kind::selected}}, QStringLiteral("B S F")},
        {{{"T", Kind::term}, {"A", Kind::app}}, QStringLiteral("A, T")},
        {{{"T1", Kind::term},
          {"A", Kind::app},
          {"B", Kind::before},
          {"T2", Kind::term},
          {"F", Kind::after},
          {"S", Kind::selected}},
         QStringLiteral("A, T1, T2\nB S F")},
        {{{"", Kind::app}, {"T", Kind::term}}, QStringLiteral(", T")},
        {{{"T", Kind::term}, {"T", Kind::term}}, QStringLiteral("T, T")},
        {{{" x ", Kind::before}}, QStringLiteral(" x ")},
    };
    for (const auto& [hints, expected] : cases) EXPECT_EQ(ContextText::render(hints), expected);
}

}  // namespace
}  // namespace quillora
