#include "context/learning/context_learning.h"

#include "context/contexts/selection.h"
#include "context/contexts/situation.h"
#include "context/learning/learner_state.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

const QDateTime now(QDate(2025, 12, 10), QTime(12, 0), Qt::UTC);
constexpr double thirtyDays = 2592000;

TEST(ContextLearning, ChatNamesComeFromTheTitle) {
    struct Case {
        const char* title;
        std::optional<QString> name;
    };
    for (const auto& c :
         {Case{"design-team - Acme - Slack", "design-team"}, Case{"general (Channel) | Acme", "general"},
          Case{"(DM)", std::nullopt}, Case{"SLACK", std::nullopt}, Case{"Chatter", std::nullopt},
          Case{"Anna \u2014 Signal", "Anna"}, Case{"  Bob\t", "Bob"}}) {
        EXPECT_EQ(ContextLearning::chatName(QString::fromUtf8(c.title), QStringLiteral("Chatter")), c.name) << c.title;
    }
}

TEST(ContextLearning, ARepositorySeenTwiceWithinThirtyDaysBecomesAProject) {
    ContextStore store({}, {});
    const Pick writing(QUuid::createUuid(), Pick::Source::fallback());
    Situation page{QStringLiteral("firefox"), QStringLiteral("Atlas"),
                   QUrl(QStringLiteral("https://GitHub.com/Acme/Atlas/pulls")), std::nullopt};
    EXPECT_TRUE(ContextLearning::learn(store, page, Selection(writing), {}, thirtyDays, now).isEmpty());
    EXPECT_EQ(store.sightings.keys(), QStringList{"repo:github.com/acme/atlas"});

    page.address = QUrl(QStringLiteral("https://github.com/acme/ATLAS"));
    const auto added = ContextLearning::learn(store, page, Selection(writing), {}, thirtyDays, now.addDays(29));
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].name, "ATLAS");
    EXPECT_EQ(added[0].group, Context::Group::project);
    EXPECT_TRUE(added[0].isNew);
    EXPECT_EQ(added[0].rules, (QList<Rule>{Rule::repository("github.com", "acme/ATLAS"), Rule::name()}));
    EXPECT_TRUE(store.sightings.isEmpty());
    EXPECT_EQ(store.contexts, added);

    // After thirty days the first sighting is gone and a new one is recorded instead.
    ContextStore later({}, {{QStringLiteral("repo:github.com/acme/atlas"), now}});
    EXPECT_TRUE(ContextLearning::learn(later, page, Selection(writing), {}, thirtyDays, now.addDays(30)).isEmpty());
    EXPECT_EQ(later.sightings.value(QStringLiteral("repo:github.com/acme/atlas")), now.addDays(30));

    for (const char* address : {"https://github.com/orgs/acme", "https://github.com/acme", "https://example.com/a/b"})
        EXPECT_EQ(ContextLearning::sightedProject({"firefox", "", QUrl(QString::fromLatin1(address)), std::nullopt}),
                  std::nullopt)
            << address;
}

TEST(ContextLearning, AShownProjectSeenTwiceBecomesAProjectUnlessItsNameIsTakenOrOneIsSelected) {
    const Pick writing(QUuid::createUuid(), Pick::Source::fallback());
    // The shown name wins over a repository address.
    const Situation window{QStringLiteral("code"), QStringLiteral("main.cpp"),
                           QUrl(QStringLiteral("https://github.com/acme/atlas")), QStringLiteral(" Atlas Web\t")};
    ContextStore store({}, {});
    EXPECT_TRUE(ContextLearning::learn(store, window, Selection(writing), {}, thirtyDays, now).isEmpty());
    EXPECT_EQ(store.sightings.keys(), QStringList{"shown:atlas web"});
    const auto added = ContextLearning::learn(store, window, Selection(writing), {}, thirtyDays, now.addDays(1));
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].name, "Atlas Web");
    EXPECT_EQ(added[0].rules, QList<Rule>{Rule::name()});

    // A project of that name already exists: the second sighting is used up and adds nothing.
    ContextStore taken({added[0]}, {{QStringLiteral("shown:atlas web"), now}});
    taken.contexts[0].name = QStringLiteral("ATLAS WEB");
    EXPECT_TRUE(ContextLearning::learn(taken, window, Selection(writing), {}, thirtyDays, now).isEmpty());
    EXPECT_TRUE(taken.sightings.isEmpty());
    EXPECT_EQ(taken.contexts.size(), 1);

    // A project chosen for the dictation: nothing is sighted.
    ContextStore chosen({}, {});
    const Selection withProject(writing, Pick(QUuid::createUuid(), Pick::Source::chosen()));
    EXPECT_TRUE(ContextLearning::learn(chosen, window, withProject, {}, thirtyDays, now).isEmpty());
    EXPECT_TRUE(chosen.sightings.isEmpty());
}

TEST(ContextLearning, AChatMessageInAnUnknownChatBecomesAChat) {
    Context chatStyle;
    chatStyle.id = QUuid::createUuid();
    chatStyle.defaultID = QStringLiteral("chat");
    ContextStore store({chatStyle}, {});
    const Situation window{QStringLiteral("slack"), QStringLiteral("design - Acme - Slack"), std::nullopt,
                           std::nullopt};
    const auto added = ContextLearning::learn(store, window, Selection(Pick(chatStyle.id, Pick::Source::fallback())),
                                              QStringLiteral("Slack"), thirtyDays, now);
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0].group, Context::Group::chat);
    EXPECT_EQ(added[0].name, "design");
    EXPECT_EQ(added[0].rules, QList<Rule>{Rule::chat("slack", "design - Acme - Slack")});

    // A chat already matched: none is learned.
    ContextStore matched({chatStyle}, {});
    const Selection inChat(Pick(chatStyle.id, Pick::Source::fallback()), std::nullopt,
                           Pick(QUuid::createUuid(), Pick::Source::rule(Evidence::chat())));
    EXPECT_TRUE(ContextLearning::learn(matched, window, inChat, QStringLiteral("Slack"), thirtyDays, now).isEmpty());

    EXPECT_TRUE(ContextLearning::learnLanguage(Language::fromStored("de"), added[0].id, store));
    EXPECT_FALSE(ContextLearning::learnLanguage(Language::fromStored("de"), added[0].id, store));
    EXPECT_FALSE(ContextLearning::learnLanguage(Language::fromStored("de"), chatStyle.id, store));
}

TEST(LearnerState, AddsAndNoticesRemovedTerms) {
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    LearnerState state;
    state.add(QStringLiteral("kubectl"), TermPlacement::context(a));
    state.add(QStringLiteral("kubectl"), TermPlacement::context(b));
    state.add(QStringLiteral("Helm"), TermPlacement::context(b));
    state.add(QStringLiteral("Kubectl"), TermPlacement::everywhere());
    state.add(QStringLiteral("Known"), TermPlacement::known());
    EXPECT_EQ(state.added, (QList<AddedTerm>{{"Helm", b}, {"Kubectl", std::nullopt}}));

    Context kept;
    kept.id = b;
    kept.effects.vocabulary = QList<Term>{Term(QStringLiteral("HELM"))};
    state.noticeRemoved(ContextStore({kept}, {}), {Term(QStringLiteral("kubectl"))});
    EXPECT_EQ(state.added.size(), 2);
    EXPECT_TRUE(state.declined.isEmpty());
    state.noticeRemoved(ContextStore({}, {}), {});
    EXPECT_TRUE(state.added.isEmpty());
    EXPECT_EQ(state.declined, (QSet<QString>{"helm", "kubectl"}));
}

}  // namespace
}  // namespace quillora
