/*
 * Checks where a newly learned term ends up: in the vocabulary of one context, in the list that
 * applies everywhere, or nowhere because it is already known. The fixture holds four contexts that
 * a test adjusts before it builds a store from them. Learning then changes the store and the
 * everywhere list in place and returns the placement, so the tests compare all three. Terms match
 * without regard to letter case, but accents count.
 */
#include "context/contexts/context_store.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// Each context gets a fresh id, because placements and lookups go by id and not by name. Leaving
// out the vocabulary means that the context has none, which is distinct from an empty list.
Context context(Context::Group group, const QString& name, std::optional<QList<Term>> vocabulary = std::nullopt) {
    Context c;
    c.id = QUuid::createUuid();
    c.group = group;
    c.name = name;
    c.effects.vocabulary = std::move(vocabulary);
    return c;
}

// The time and the heard wording are fixed, so terms made from the same text carry the same data
// and can be compared across calls.
Term learned(const QString& text) {
    TermLearned data;
    data.at = QDateTime(QDate(2025, 12, 1), QTime(10, 0), Qt::UTC);
    data.heard = QStringLiteral("heard");
    return Term(text, data);
}

class TermPlacementTest : public ::testing::Test {
protected:
    Context email = context(Context::Group::writing, QStringLiteral("Email"));
    Context atlas = context(Context::Group::project, QStringLiteral("Atlas"));
    Context zeus = context(Context::Group::project, QStringLiteral("Zeus"));
    Context team = context(Context::Group::chat, QStringLiteral("Team"));

    // The store receives copies, so changes to the members have to come before this call. The
    // order matters as well: email, atlas, zeus, team decides between contexts of the same group.
    ContextStore store() const { return ContextStore({email, atlas, zeus, team}, {}); }
    // Finds the store's own copy of a fixture context by id. The context has to be in the store,
    // and the reference is valid as long as that store is.
    static const Context& at(const ContextStore& store, const Context& which) {
        return *std::find_if(store.contexts.begin(), store.contexts.end(),
                             [&](const Context& c) { return c.id == which.id; });
    }
};

// The everywhere list settles the matter even though the project holds the term too; neither the
// store nor the list changes.
TEST_F(TermPlacementTest, AnEverywhereTermIsKnownWhateverTheContextsHold) {
    atlas.effects.vocabulary = QList<Term>{Term(QStringLiteral("kubectl"))};
    auto s = store();
    const auto before = s;
    QList<Term> everywhere{Term(QStringLiteral("kubectl"))};
    EXPECT_EQ(s.learn(learned(QStringLiteral("Kubectl")), {atlas.id}, everywhere), TermPlacement::known());
    EXPECT_EQ(s, before);
    EXPECT_EQ(everywhere.size(), 1);
}

// A project goes before a chat and a chat before a writing style, whatever the order of the ids.
// Between two projects the store's order decides: given zeus and then atlas, the term goes to
// atlas, which stands earlier in the store.
TEST_F(TermPlacementTest, TheMostSpecificContextOfTheDictationTakesANewTerm) {
    struct Case {
        const char* name;
        QList<QUuid> in;
        QUuid target;
    };
    for (const auto& c : {Case{"project over writing", {email.id, atlas.id}, atlas.id},
                          Case{"chat over writing", {team.id, email.id}, team.id},
                          Case{"project over chat", {team.id, zeus.id}, zeus.id},
                          Case{"earlier project in the store", {zeus.id, atlas.id}, atlas.id},
                          Case{"writing alone", {email.id}, email.id}}) {
        auto s = store();
        QList<Term> everywhere;
        const Term term = learned(QStringLiteral("Kubectl"));
        EXPECT_EQ(s.learn(term, c.in, everywhere), TermPlacement::context(c.target)) << c.name;
        EXPECT_EQ(s[c.target]->effects.vocabulary, QList<Term>{term}) << c.name;
        EXPECT_TRUE(everywhere.isEmpty()) << c.name;
    }
}

TEST_F(TermPlacementTest, ATermAppendsToTheTargetsVocabulary) {
    atlas.effects.vocabulary = QList<Term>{Term(QStringLiteral("Helm"))};
    auto s = store();
    QList<Term> everywhere;
    const Term term = learned(QStringLiteral("Kubectl"));
    EXPECT_EQ(s.learn(term, {atlas.id}, everywhere), TermPlacement::context(atlas.id));
    EXPECT_EQ(at(s, atlas).effects.vocabulary, (QList<Term>{Term(QStringLiteral("Helm")), term}));
}

// Holds for a typed and for a learned copy alike, and the existing spelling stays as it was.
TEST_F(TermPlacementTest, ATermTheTargetAloneHoldsIsKnown) {
    for (const Term& held : {Term(QStringLiteral("kubectl")), learned(QStringLiteral("KUBECTL"))}) {
        atlas.effects.vocabulary = QList<Term>{held};
        auto s = store();
        const auto before = s;
        QList<Term> everywhere;
        EXPECT_EQ(s.learn(learned(QStringLiteral("Kubectl")), {atlas.id, email.id}, everywhere),
                  TermPlacement::known());
        EXPECT_EQ(s, before);
        EXPECT_TRUE(everywhere.isEmpty());
    }
}

// A project's name counts as a term the project holds. Dictating "atlas" within that project
// therefore teaches nothing new.
TEST_F(TermPlacementTest, AProjectsNameHoldsTheTermButAWritingStylesDoesNot) {
    {
        auto s = store();
        QList<Term> everywhere;
        EXPECT_EQ(s.learn(learned(QStringLiteral("atlas")), {atlas.id}, everywhere), TermPlacement::known());
    }
    // Outside the project the name counts as a second holder, so the term goes everywhere. The
    // store stays unchanged because a name is not a vocabulary entry that could be moved.
    for (const QList<QUuid>& in : {QList<QUuid>{zeus.id}, QList<QUuid>{}}) {
        auto s = store();
        const auto before = s;
        QList<Term> everywhere;
        const Term term = learned(QStringLiteral("atlas"));
        EXPECT_EQ(s.learn(term, in, everywhere), TermPlacement::everywhere());
        EXPECT_EQ(s, before);
        EXPECT_EQ(everywhere, QList<Term>{term});
    }
    // If the name of a writing style counted as well, this term would go everywhere instead of
    // into the project's vocabulary.
    email.name = QStringLiteral("Kubectl");
    auto s = store();
    QList<Term> everywhere;
    EXPECT_EQ(s.learn(learned(QStringLiteral("kubectl")), {atlas.id}, everywhere), TermPlacement::context(atlas.id));
}

// The email context would be the target, but three others already hold the term in some letter
// case, so it goes everywhere. Learned copies become redundant and are removed; the typed one in
// the chat context stays, since the user entered it.
TEST_F(TermPlacementTest, ASecondContextMovesLearnedCopiesEverywhereAndKeepsTypedOnes) {
    atlas.effects.vocabulary = QList<Term>{Term(QStringLiteral("Helm")), learned(QStringLiteral("kubectl"))};
    team.effects.vocabulary = QList<Term>{Term(QStringLiteral("Kubectl"))};
    zeus.effects.vocabulary = QList<Term>{learned(QStringLiteral("KUBECTL"))};
    auto s = store();
    QList<Term> everywhere{Term(QStringLiteral("Helm chart"))};
    const Term term = learned(QStringLiteral("Kubectl"));
    EXPECT_EQ(s.learn(term, {email.id}, everywhere), TermPlacement::everywhere());
    EXPECT_EQ(at(s, atlas).effects.vocabulary, QList<Term>{Term(QStringLiteral("Helm"))});
    EXPECT_EQ(at(s, team).effects.vocabulary, QList<Term>{Term(QStringLiteral("Kubectl"))});
    // Its only term gone, a vocabulary is none rather than empty.
    EXPECT_EQ(at(s, zeus).effects.vocabulary, std::nullopt);
    // One entry is appended, the newly learned one with its own spelling, rather than one for each
    // copy removed. "Helm chart" is a different term and does not count as a match.
    EXPECT_EQ(everywhere, (QList<Term>{Term(QStringLiteral("Helm chart")), term}));
}

// An id without a context gives no target, and the result is the same as for a dictation with no
// contexts at all.
TEST_F(TermPlacementTest, ContextIdsTheStoreLacksAreIgnored) {
    auto s = store();
    const auto before = s;
    QList<Term> everywhere;
    const Term term = learned(QStringLiteral("Kubectl"));
    EXPECT_EQ(s.learn(term, {QUuid::createUuid()}, everywhere), TermPlacement::everywhere());
    EXPECT_EQ(s, before);
    EXPECT_EQ(everywhere, QList<Term>{term});
}

// If the accent were ignored, atlas would be a second holder and the term would go everywhere.
// Since it counts, zeus takes the term as new.
TEST_F(TermPlacementTest, AccentsStillCount) {
    atlas.effects.vocabulary = QList<Term>{learned(QStringLiteral("Café"))};
    auto s = store();
    QList<Term> everywhere;
    EXPECT_EQ(s.learn(learned(QStringLiteral("cafe")), {zeus.id}, everywhere), TermPlacement::context(zeus.id));
}

}  // namespace
}  // namespace quillora
