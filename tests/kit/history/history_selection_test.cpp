#include "kit/history/history_selection.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillora;

TEST(HistorySelection, KeepsTheSelectionOrHandsItToTheRowInItsPlace) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), p = QUuid::createUuid(), q = QUuid::createUuid(),
                r = QUuid::createUuid(), x = QUuid::createUuid(), y = QUuid::createUuid(), z = QUuid::createUuid();
    struct Case {
        std::string name;
        std::optional<QUuid> selected;
        QList<QUuid> previous, current;
        std::optional<QUuid> expected;
    };
    const std::vector<Case> cases{
        {"no selection picks the first row", std::nullopt, {}, {a, b}, a},
        {"the row that moved into its place", x, {p, q, x, r}, {p, q, r}, r},
        {"the last row when the list got shorter", x, {a, b, p, q, r, x}, {y, z, a}, a},
        {"unknown everywhere picks the first row", x, {p, q}, {a, b}, a},
        {"still listed elsewhere stays selected", x, {x, a, b}, {a, b, x}, x},
        {"an empty list selects nothing", x, {x, a}, {}, std::nullopt},
        {"an empty list without selection", std::nullopt, {a}, {}, std::nullopt},
        {"a duplicate counts from its first place", x, {a, x, b, x}, {p, q, r}, q},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HistorySelection::afterRefresh(c.selected, c.previous, c.current), c.expected) << c.name;
    }
}
