/*
 * Checks the static helpers that turn a term list into display rows, clear the new marks and take
 * one term out, with no page or controller involved.
 */
#include "app/pages/contexts/learned_term_rows.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(LearnedTermRows, ListOnlyLearnedTermsAndSeenClearsEveryNewMark) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const TermLearned learned{QDateTime(QDate(2026, 2, 20), QTime(9, 0), Qt::UTC), "", std::nullopt, false, true};
    const QList<Term> terms{Term("Helm"), Term("Kubernetes", learned), Term("Argo"), Term("Zephyr", learned)};
    const auto rows = LearnedTermRows::rows(terms, english);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).toMap().value("text"), "Kubernetes");
    // The index is the position in the full list, not among the rows: Kubernetes is row 0 but term
    // 1, since Helm is skipped.
    EXPECT_EQ(rows.at(0).toMap().value("index"), 1);
    EXPECT_EQ(rows.at(0).toMap().value("caption"), "from “” · Feb 20, 2026");
    EXPECT_EQ(rows.at(1).toMap().value("removeLabel"), "Remove Zephyr");

    const auto seen = LearnedTermRows::seen(terms);
    EXPECT_FALSE(seen.at(1).learned->isNew);
    // Terms that were never learned come back equal, in the same place.
    EXPECT_EQ(seen.at(0), terms.at(0));
    EXPECT_EQ(LearnedTermRows::seen({Term("Helm")}), QList<Term>{Term("Helm")});
    EXPECT_TRUE(LearnedTermRows::seen({}).isEmpty());
    EXPECT_EQ(LearnedTermRows::without(terms, terms.at(1)).size(), 3);
}

}  // namespace
}  // namespace quillora
