/*
 * Pins down how ContextRules picks a context for a situation, which is made of an app, a window
 * title, an optional address and an optional project name shown by the app. The writing tests
 * share a fixture of styles and expect the generic style when no rule settles the matter, while
 * project and chat tests expect no pick at all. Builders give each context a fresh random id, so a
 * result can be traced to the very object passed in. Comparing the evidence inside a Pick also
 * shows which step decided.
 */
#include "context/contexts/context_rules.h"

#include <QDir>

#include <gtest/gtest.h>

namespace quillora {
namespace {

Context make(Context::Group group, const QString& name, QList<Rule> rules) {
    Context context;
    context.id = QUuid::createUuid();
    context.group = group;
    context.name = name;
    context.rules = std::move(rules);
    return context;
}

Context writingStyle(const QString& name, QList<Rule> rules) {
    return make(Context::Group::writing, name, std::move(rules));
}
Context projectNamed(const QString& name, QList<Rule> rules) {
    return make(Context::Group::project, name, std::move(rules));
}

// An empty address becomes no address instead of an empty URL. The shown name is treated
// differently: an empty string is passed on as a name, and only nullopt means that the app showed
// none.
Situation at(const QString& bundleID, const QString& title, const QString& address = {},
             std::optional<QString> shown = std::nullopt) {
    return Situation(bundleID, title, address.isEmpty() ? std::nullopt : std::optional(QUrl(address)),
                     std::move(shown));
}

const QString browser = QStringLiteral("org.mozilla.firefox");

// The styles overlap on purpose of the tests: docs claims example.com and mail its subdomain, so
// one address can match both. chatApp and the two suggestions name the same app and differ in the
// flag, where true lets a rule decide and false only lets it suggest.
class WritingRule : public ::testing::Test {
protected:
    Context generic = writingStyle(QStringLiteral("Generic"), {});
    Context mail = writingStyle(QStringLiteral("Email"), {Rule::website(QStringLiteral("mail.example.com")),
                                                          Rule::app(QStringLiteral("org.gnome.Evolution"), true)});
    Context docs = writingStyle(QStringLiteral("Document"), {Rule::website(QStringLiteral("example.com"))});
    Context chatApp = writingStyle(QStringLiteral("Chat"), {Rule::app(browser, true)});
    Context suggestion = writingStyle(QStringLiteral("Note"), {Rule::app(browser, false)});
    Context otherSuggestion = writingStyle(QStringLiteral("Task"), {Rule::app(browser, false)});

    // The generic style is handed over apart from the list, so the fallback also works for lists
    // that leave it out.
    Pick writing(const std::optional<Situation>& situation, const QList<Context>& contexts) const {
        return ContextRules::writing(situation, contexts, generic);
    }
    Pick fallback() const { return Pick(generic.id, Pick::Source::fallback()); }
};

TEST_F(WritingRule, AWebsiteMatchesItsHostAndSubdomainsOnly) {
    EXPECT_EQ(writing(at(browser, "", "https://example.com/a"), {generic, docs}),
              Pick(docs.id, Pick::Source::rule(Evidence::website("example.com"))));
    // Letter case in the host does not matter, and a subdomain counts. The host below ends in the
    // same letters but has no dot before them, so it is a different site.
    EXPECT_EQ(writing(at(browser, "", "https://Wiki.Example.com/a"), {generic, docs}).contextID, docs.id);
    EXPECT_EQ(writing(at(browser, "", "https://notexample.com/a"), {generic, docs}), fallback());
}

TEST_F(WritingRule, TwoWebsiteMatchesFallBackEvenWhenAnAppRuleWouldDecide) {
    // The host equals the rule of mail and is a subdomain for docs. That tie ends in the fallback
    // at once; the app rule of chatApp is not used to break it.
    EXPECT_EQ(writing(at(browser, "", "https://mail.example.com/inbox"), {generic, mail, docs, chatApp}), fallback());
}

TEST_F(WritingRule, AppRulesDecideOrSuggest) {
    const Situation page = at(browser, "Title");
    // A deciding rule beats a suggestion even when the suggestion is listed first.
    EXPECT_EQ(writing(page, {suggestion, chatApp}), Pick(chatApp.id, Pick::Source::rule(Evidence::app(browser))));
    EXPECT_EQ(writing(page, {generic, suggestion}),
              Pick(suggestion.id, Pick::Source::suggested(Evidence::app(browser))));
    // Two suggestions cancel each other out instead of the first one winning, and the same goes
    // for two deciding rules below.
    EXPECT_EQ(writing(page, {suggestion, otherSuggestion}), fallback());
    Context secondDecider = writingStyle(QStringLiteral("Other"), {Rule::app(browser, true)});
    EXPECT_EQ(writing(page, {chatApp, secondDecider}), fallback());
    // Letter case counts.
    EXPECT_EQ(writing(at(browser.toUpper(), ""), {chatApp}), fallback());
    // Only writing styles take part.
    Context project = projectNamed(QStringLiteral("P"), {Rule::app(browser, true)});
    EXPECT_EQ(writing(page, {project}), fallback());
}

TEST_F(WritingRule, WithoutASituationTheGenericStyleFallsBackWithFullConfidence) {
    const Pick pick = writing(std::nullopt, {chatApp});
    EXPECT_EQ(pick, fallback());
    EXPECT_EQ(pick.confidence, 1.0);
}

TEST(ProjectRule, TheDeepestFolderWinsAndEqualFoldersGoToTheEarlierProject) {
    const Context outer = projectNamed(QStringLiteral("Outer"), {Rule::folder(QStringLiteral("/work/code"))});
    // The trailing slash here, the dot in the twin's path and the src/.. in the document all
    // disappear when paths are cleaned. Both rules become /work/code/app and the document becomes
    // /work/code/app/main.cpp.
    const Context inner = projectNamed(QStringLiteral("Inner"), {Rule::folder(QStringLiteral("/work/code/app/"))});
    const Context twin = projectNamed(QStringLiteral("Twin"), {Rule::folder(QStringLiteral("/work/code/./app"))});
    const Situation document = at("org.gnome.TextEditor", "", "file:///work/code/app/src/../main.cpp");
    // All three folders contain the document. Outer loses because its path is shorter, and between
    // the two equal ones list order decides, so swapping them below swaps the winner.
    EXPECT_EQ(ContextRules::project(document, {outer, inner, twin}),
              Pick(inner.id, Pick::Source::rule(Evidence::folder("/work/code/app"))));
    EXPECT_EQ(ContextRules::project(document, {twin, inner})->contextID, twin.id);
    // A folder is no prefix of a longer name.
    EXPECT_EQ(ContextRules::project(at("e", "", "file:///work/codex/a.txt"), {outer}), std::nullopt);
}

TEST(ProjectRule, AFolderUnderHomeMatchesThroughTheTilde) {
    const Context home = projectNamed(QStringLiteral("Notes"), {Rule::folder(QStringLiteral("~/notes"))});
    const QUrl file = QUrl::fromLocalFile(QDir::homePath() + "/notes/today.md");
    // The rule keeps the tilde, but the evidence reports the expanded path.
    EXPECT_EQ(ContextRules::project(Situation("e", "", file), {home}),
              Pick(home.id, Pick::Source::rule(Evidence::folder(QDir::homePath() + "/notes"))));
}

TEST(ProjectRule, AnEmptyFolderValueClaimsNoDocument) {
    const Context empty = projectNamed(QStringLiteral("Empty"), {Rule::folder(QString())});
    // An empty path made absolute is the current directory, so the file is placed there: a rule
    // that resolved its empty value without checking it first would match.
    const QUrl file = QUrl::fromLocalFile(QDir::currentPath() + "/notes.txt");
    EXPECT_EQ(ContextRules::project(Situation("e", "", file), {empty}), std::nullopt);
}

TEST(ProjectRule, TheShownProjectMatchesNamesFoldersAndShownRulesIgnoringCase) {
    const Context named = projectNamed(QStringLiteral("Quillora"), {Rule::name()});
    // The shown name Pearl-App finds this project through the last part of its folder, with the
    // trailing slash ignored. Its own name, X, plays no part.
    const Context byFolder = projectNamed(QStringLiteral("X"), {Rule::name(), Rule::folder("~/code/pearl-app/")});
    const Context byShown = projectNamed(QStringLiteral("Y"), {Rule::shownProject(QStringLiteral("agent-work"))});
    const Context unnamed = projectNamed(QStringLiteral("Quillora"), {});
    const QList<Context> all{named, byFolder, byShown, unnamed};
    const auto shown = [&](const QString& name) {
        return ContextRules::project(at("com.openai.codex", "", {}, name), all);
    };
    // The evidence carries the name as the app showed it, not as the project spells it.
    EXPECT_EQ(shown("QUILLORA"), Pick(named.id, Pick::Source::rule(Evidence::shownByApp("QUILLORA"))));
    EXPECT_EQ(shown("Pearl-App")->contextID, byFolder.id);
    EXPECT_EQ(shown("agent-work")->contextID, byShown.id);
    EXPECT_EQ(shown("nothing"), std::nullopt);
}

TEST(ProjectRule, AnEmptyShownNameMatchesNoEmptyNameOrFolder) {
    // Each of the three rules would compare an empty string with the empty shown name. Being equal
    // is not enough here; an empty name has to match nothing.
    Context blank = projectNamed(QString(), {Rule::name(), Rule::folder(QString()), Rule::shownProject(QString())});
    EXPECT_EQ(ContextRules::project(at("com.openai.codex", "", {}, QString()), {blank}), std::nullopt);
}

TEST(ProjectRule, RepositoryThenWebAddressThenTitle) {
    const Context repo =
        projectNamed(QStringLiteral("Quillora"),
                     {Rule::repository(QStringLiteral("GitHub.com"), QStringLiteral("Travun/Quillora"))});
    const Context named = projectNamed(QStringLiteral("Pearl"), {Rule::name()});
    const QList<Context> all{repo, named};
    // The title would fit the other project, but the repository step comes first. Host and path
    // are compared without regard to case, the extra /pull/3 is ignored, and the evidence keeps
    // the rule's spelling.
    EXPECT_EQ(ContextRules::project(at(browser, "Pearl", "https://github.com/travun/quillora/pull/3"), all),
              Pick(repo.id, Pick::Source::rule(Evidence::repository("Travun/Quillora"))));
    // The repository name must match as a whole, so a longer name with the same beginning is
    // another repository.
    EXPECT_EQ(ContextRules::repository(repo, QUrl("https://github.com/travun/quillora-two")), std::nullopt);
    // No repository rule fits this address, so the project name is looked for in the address
    // itself, where PEARL matches in any letter case.
    EXPECT_EQ(ContextRules::project(at(browser, "", "https://wiki.example.com/PEARL/start"), all),
              Pick(named.id, Pick::Source::rule(Evidence::webAddress())));
    // Neither the host nor the path holds the name, so the search goes on to the title, where the
    // exclamation mark ends the word.
    EXPECT_EQ(ContextRules::project(at(browser, "Notes on Pearl!", "https://example.com/"), all),
              Pick(named.id, Pick::Source::rule(Evidence::title())));
    // Files skip the web steps but still reach the title.
    EXPECT_EQ(ContextRules::project(at("e", "pearl.txt", "file:///tmp/pearl/x.txt"), all)->source,
              Pick::Source::rule(Evidence::title()));
}

TEST(ContextRules, AWordMatchesOnlyWhenNoLetterOrNumberTouchesIt) {
    struct Case {
        const char* text;
        const char* word;
        bool expected;
    };
    // What matters is the character on either side: spaces, brackets and dots end a word, while
    // digits and letters, ü included, do not. The word is trimmed first, so one made of blanks is
    // as empty as "" and matches nothing. Signs such as ++ and [ ] are plain text, not pattern
    // syntax.
    const Case cases[] = {
        {"API docs", "api", true},
        {"notes (api)", "api", true},
        {"rapid", "api", false},
        {"api2", "api", false},
        {"API docs", "  api\t", true},
        {"anything", "   ", false},
        {"c++ notes", "c++", true},
        {"a.b.c", "b", true},
        {"проект api", "api", true},
        {"apiü", "api", false},
        {"x", "", false},
        {"weird [x] name", "[x]", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContextRules::contains(QString::fromUtf8(c.text), QString::fromUtf8(c.word)), c.expected)
            << c.text << " / " << c.word;
    }
}

TEST(ChatRule, MatchesTheAppAndTheExactTitle) {
    const Context chat = make(Context::Group::chat, QStringLiteral("Family"),
                              {Rule::chat(QStringLiteral("org.gnome.Fractal"), QStringLiteral("Family"))});
    EXPECT_EQ(ContextRules::chat(at("org.gnome.Fractal", "Family"), {chat}),
              Pick(chat.id, Pick::Source::rule(Evidence::chat())));
    // Letter case counts for chat titles, unlike for project names.
    EXPECT_EQ(ContextRules::chat(at("org.gnome.Fractal", "family"), {chat}), std::nullopt);
}

TEST(Selection, ListsItsPicksAndTellsWhetherTheWritingStyleIsOpen) {
    const Pick writing(QUuid::createUuid(), Pick::Source::model(QStringLiteral("reads like mail")), 0.7);
    const Pick chat(QUuid::createUuid(), Pick::Source::rule(Evidence::chat()));
    const Selection selection(writing, std::nullopt, chat);
    // The missing project leaves no gap: the list holds just the writing pick and then the chat
    // pick.
    EXPECT_EQ(selection.picks(), (QList<Pick>{writing, chat}));
    // A model's pick settles the style even at a confidence of 0.7, whereas a fallback or a mere
    // suggestion leaves it open.
    EXPECT_FALSE(selection.writingIsOpen());
    EXPECT_TRUE(Selection(Pick(QUuid(), Pick::Source::fallback())).writingIsOpen());
    EXPECT_TRUE(Selection(Pick(QUuid(), Pick::Source::suggested(Evidence::app("a")))).writingIsOpen());
}

}  // namespace
}  // namespace quillora
