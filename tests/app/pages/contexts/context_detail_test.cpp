#include "app/pages/contexts/context_detail_backend.h"
#include "contexts_page_fixture.h"

namespace quillora {
namespace {

using test::makeChat;
using test::makeContext;

QStringList texts(const QVariantList& options) {
    QStringList list;
    for (const QVariant& option : options)
        list << (option.toMap().value("divider").toBool() ? QStringLiteral("—")
                                                          : option.toMap().value("text").toString());
    return list;
}

struct Editor {
    test::ContextsRig rig;
    Context context;

    explicit Editor(Context seeded, QList<Context> more = {}) : context(std::move(seeded)) {
        more.prepend(context);
        rig.seed(more);
    }
    ContextDetailBackend& open() {
        auto& page = rig.page ? *rig.page : rig.start();
        page.setSelected(uuidText(context.id));
        EXPECT_TRUE(page.detail());
        return *page.detail();
    }
    [[nodiscard]] Context current() const { return *rig.contexts->store()[context.id]; }
};

TEST(ContextEditor, OpeningWritesNothingButTheNewMarkSoACommaTermKeepsItsLearnedData) {
    Context project = makeContext(Context::Group::project, "Atlas");
    const Term smith("Smith, John",
                     TermLearned{QDateTime::currentDateTimeUtc(), "smith john", std::nullopt, false, false});
    const Term padded("  Zephyr ");
    project.effects.vocabulary = QList<Term>{smith, padded};
    project.isNew = true;
    Editor editor(project);
    auto& detail = editor.open();
    EXPECT_EQ(detail.terms(), "Smith, John\n  Zephyr ");
    Context expected = project;
    expected.isNew = false;
    EXPECT_EQ(editor.current(), expected);

    // Opening another context and coming back changes nothing either.
    editor.rig.page->setSelected("");
    editor.rig.page->setSelected(uuidText(project.id));
    EXPECT_EQ(editor.current(), expected);
}

TEST(ContextEditor, TermsEditsKeepLearnedDataAndAnEmptyTextStoresNoVocabulary) {
    Context project = makeContext(Context::Group::project, "Atlas");
    const Term learned("Kubernetes",
                       TermLearned{QDateTime::currentDateTimeUtc(), "cooper nettys", std::nullopt, false, true});
    project.effects.vocabulary = QList<Term>{learned};
    Editor editor(project);
    auto& detail = editor.open();

    detail.editTerms("Kubernetes\nHelm,");
    EXPECT_EQ(detail.terms(), "Kubernetes\nHelm,");
    EXPECT_EQ(detail.termsCount(), "2 terms · one per line or separated by commas");
    EXPECT_EQ(editor.current().effects.vocabulary, (QList<Term>{learned, Term("Helm")}));

    // A change from elsewhere that the text already reads as leaves it as typed...
    editor.rig.contexts->update(editor.current());
    EXPECT_EQ(detail.terms(), "Kubernetes\nHelm,");
    // ...and one it doesn't rebuilds it.
    detail.removeLearned(detail.learnedRows().at(0).toMap().value("index").toInt());
    EXPECT_EQ(editor.current().effects.vocabulary, QList<Term>{Term("Helm")});
    EXPECT_EQ(detail.terms(), "Helm");

    detail.editTerms("");
    EXPECT_EQ(editor.current().effects.vocabulary, std::nullopt);
    EXPECT_EQ(detail.termsCount(), "0 terms · one per line or separated by commas");
}

TEST(ContextEditor, LearnedTermsAreMarkedSeenWhenTheEditorGoes) {
    Context project = makeContext(Context::Group::project, "Atlas");
    const Term learned("Kubernetes", TermLearned{QDateTime::currentDateTimeUtc(), "cooper", std::nullopt, false, true});
    project.effects.vocabulary = QList<Term>{Term("Helm"), learned};
    Editor editor(project);
    auto& detail = editor.open();
    ASSERT_EQ(detail.learnedRows().size(), 1);
    EXPECT_TRUE(detail.learnedRows().at(0).toMap().value("isNew").toBool());
    EXPECT_TRUE(editor.current().effects.vocabulary->at(1).learned->isNew);
    editor.rig.page->setSelected("");
    EXPECT_FALSE(editor.current().effects.vocabulary->at(1).learned->isNew);
    EXPECT_EQ(editor.current().effects.vocabulary->at(0), Term("Helm"));
}

TEST(ContextEditor, LanguagePickerOffersEachGroupsOptionsAndWritesOnlyAChoice) {
    Context writing = makeContext(Context::Group::writing, "Poems");
    Context project = makeContext(Context::Group::project, "Atlas");
    project.effects.language = LanguageChoice::fromConversation();
    Context chat = makeChat("Famille", "com.tinyspeck.slackmacgap", "Famille");
    chat.effects.language = LanguageChoice::fixed(Language::italian);
    chat.learnedLanguage = Language::french;
    Editor editor(writing, {project, chat});
    editor.rig.languages.setLanguages({Language::english, Language::french});

    auto& poems = editor.open();
    EXPECT_TRUE(poems.showsLanguage());
    EXPECT_EQ(texts(poems.languageOptions()),
              (QStringList{"Automatic", "From the conversation", "—", "English", "French"}));
    EXPECT_EQ(poems.languageIndex(), 0);
    poems.chooseLanguage(4);
    EXPECT_EQ(editor.current().effects.language, LanguageChoice::fixed(Language::french));
    poems.chooseLanguage(2);  // the divider
    EXPECT_EQ(editor.current().effects.language, LanguageChoice::fixed(Language::french));
    poems.chooseLanguage(0);
    EXPECT_EQ(editor.current().effects.language, std::nullopt);
    EXPECT_TRUE(poems.languageDetail().endsWith(" A language pinned in the tray menu still comes first."));

    // A project storing "from the conversation" shows Automatic, and showing it writes nothing.
    editor.rig.page->setSelected(uuidText(project.id));
    auto* atlas = editor.rig.page->detail();
    EXPECT_EQ(texts(atlas->languageOptions()), (QStringList{"Automatic", "—", "English", "French"}));
    EXPECT_EQ(atlas->languageIndex(), 0);
    EXPECT_EQ(editor.rig.contexts->store()[project.id]->effects.language, LanguageChoice::fromConversation());
    EXPECT_EQ(atlas->languageDetail(),
              "Dictation in Atlas uses this language instead of recognizing which of yours you speak. A language "
              "pinned in the tray menu still comes first.");

    // A chat's fixed language that is no longer one of the user's shows the first option.
    editor.rig.page->setSelected(uuidText(chat.id));
    auto* famille = editor.rig.page->detail();
    EXPECT_EQ(texts(famille->languageOptions()),
              (QStringList{"From the conversation", "Automatic", "—", "English", "French"}));
    EXPECT_EQ(famille->languageIndex(), 0);
    EXPECT_EQ(famille->lastRecognized(), "Last recognized here: French");
    famille->forgetLanguage();
    const Context forgotten = *editor.rig.contexts->store()[chat.id];
    EXPECT_EQ(forgotten.learnedLanguage, std::nullopt);
    EXPECT_EQ(forgotten.effects.language, LanguageChoice::fixed(Language::italian));
    famille->chooseLanguage(1);
    EXPECT_EQ(editor.rig.contexts->store()[chat.id]->effects.language, LanguageChoice::automatic());
    EXPECT_EQ(famille->languageIndex(), 1);

    editor.rig.languages.setLanguages({Language::english});
    EXPECT_FALSE(famille->showsLanguage());
}

TEST(ContextEditor, StatusLineFollowsChoiceDetectionAndTheMinuteTick) {
    const Context project = makeContext(Context::Group::project, "Atlas");
    Editor editor(project);
    auto& page = editor.rig.start();
    editor.rig.allow({Grant::detectFromWindow});
    auto& detail = editor.open();
    EXPECT_EQ(detail.statusKind(), "detection");
    EXPECT_EQ(detail.statusText(), "Not detected yet. It applies once a dictation matches it.");
    EXPECT_FALSE(detail.statusRecent());

    editor.rig.contexts->detected(project.id, "Files");
    const QDateTime at = editor.rig.contexts->detections().value(project.id).at;
    editor.rig.now = at.addSecs(599);
    QSignalSpy changed(&detail, &ContextDetailBackend::changed);
    detail.refresh();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(detail.statusRecent());
    EXPECT_EQ(detail.statusText(), "Last detected 9 minutes ago in Files");
    editor.rig.now = at.addSecs(600);
    EXPECT_FALSE(detail.statusRecent());
    EXPECT_EQ(detail.statusText(), "Last detected 10 minutes ago in Files");

    editor.rig.contexts->choose(ContextChoice::context(project.id), Context::Group::project);
    EXPECT_EQ(detail.statusKind(), "chosen");
    EXPECT_EQ(detail.statusText(), "Chosen in the tray menu, so it applies to every dictation");
    (void)page;
}

TEST(ContextEditor, AppliesTextSpeaksOfAppsSitesAndTheFallback) {
    test::DesktopEntries entries;
    entries.add("org.example.Mail", "Mail.app");
    Context writing = makeContext(Context::Group::writing, "Letters");
    writing.rules = {Rule::app("org.example.Mail", true), Rule::app("org.example.Gone", true),
                     Rule::website("a.example"), Rule::website("b.example"), Rule::app("org.example.Editor", false)};
    const Context bare = makeContext(Context::Group::writing, "Bare");
    const Context chat = makeChat("Team", "org.example.Mail", "Team room");
    const Context project = makeContext(Context::Group::project, "Atlas");
    Editor editor(writing, {bare, chat, project});
    editor.rig.start();
    editor.rig.allow({Grant::detectFromWindow});

    const auto applies = [&](const Context& context) {
        editor.rig.page->setSelected(uuidText(context.id));
        return editor.rig.page->detail()->appliesText();
    };
    EXPECT_EQ(applies(writing),
              "When you dictate into Mail and org.example.Gone. When the page is on a.example and b.example. In "
              "org.example.Editor, unless the language model, allowed to pick, decides you’re writing something else "
              "there. Elsewhere, when the language model, allowed to pick, finds the window matches its description.");
    EXPECT_EQ(applies(bare),
              "Elsewhere, when the language model, allowed to pick, finds the window matches its description.");
    EXPECT_EQ(applies(editor.rig.named("Anywhere else")).right(27), "Anywhere nothing else fits.");
    EXPECT_EQ(applies(chat), "When you dictate into “Team room” in Mail.");
    EXPECT_TRUE(applies(project).startsWith("When the window you dictate into names Atlas in its title"));
    EXPECT_TRUE(editor.rig.page->detail()->showsCheck());

    editor.rig.permissions.setAccessibility(false);
    EXPECT_EQ(applies(chat),
              "When you choose it from the tray menu. Detection is off, so Quillora doesn’t read your "
              "windows to find it.");
    EXPECT_FALSE(editor.rig.page->detail()->showsCheck());
}

// The built-in styles name the other platform's applications; here they read as the Linux
// applications that stand for them, and one only the other platform has is left out.
TEST(ContextEditor, BuiltInStylesNameTheLinuxApplicationsTheirRulesReach) {
    test::DesktopEntries entries;
    entries.add("org.gnome.Geary", "Geary Mail");
    const Context chat = makeChat("Team", "com.apple.MobileSMS", "Team room");
    Editor editor(chat);
    editor.rig.start();
    editor.rig.allow({Grant::detectFromWindow});
    const auto applies = [&](const QString& name) {
        editor.rig.page->setSelected(uuidText(editor.rig.named(name).id));
        return editor.rig.page->detail()->appliesText();
    };
    EXPECT_EQ(applies("Email"),
              "When you dictate into Thunderbird, Evolution, Geary Mail, and KMail. When the page is on "
              "mail.google.com, outlook.office.com, and outlook.live.com. Elsewhere, when the language model, allowed "
              "to pick, finds the window matches its description.");
    EXPECT_TRUE(applies("Terminal command")
                    .startsWith("In GNOME Terminal, Console, Konsole, Xfce Terminal, Alacritty, kitty, foot, XTerm, "
                                "Ghostty, and Warp, unless"));
    EXPECT_TRUE(applies("Chat message")
                    .startsWith("When you dictate into Telegram, Slack, Element, Discord, and "
                                "Signal. When the page is on"));
    // Claude, Codex and ChatGPT have no application here: only the pages and the code editors.
    const QString agent = applies("Instructions for an AI agent");
    EXPECT_TRUE(agent.startsWith("When the page is on chatgpt.com and claude.ai. In Cursor, Visual Studio Code"))
        << agent.toStdString();
    for (const char* raw : {"com.", "org.", "net."}) EXPECT_FALSE(agent.contains(raw)) << raw;
    // A chat's one application goes by the name of the Linux application that stands for it.
    EXPECT_EQ(applies("Team"), "When you dictate into “Team room” in Element.");
}

TEST(ContextEditor, CleanupSectionStoresEachControlAsSpecifiedAndNotesTheFallback) {
    const Context project = makeContext(Context::Group::project, "Atlas");
    Editor editor(project);
    editor.rig.start();
    editor.rig.everywhere->setCleanup(CleanupStrategy::localModel);
    editor.rig.allow({});
    auto& detail = editor.open();

    EXPECT_EQ(texts(detail.cleanupOptions()),
              (QStringList{"Same as All Apps (Local model)", "—", "Off", "Simple", "Local model"}));
    EXPECT_EQ(detail.cleanupIndex(), 0);
    EXPECT_FALSE(detail.fallbackNote().isEmpty());
    detail.chooseCleanup(3);
    EXPECT_EQ(editor.current().effects.cleanup, CleanupStrategy::simple);
    EXPECT_TRUE(detail.fallbackNote().isEmpty());
    detail.chooseCleanup(4);
    EXPECT_EQ(
        detail.fallbackNote(),
        "Needs the local language model, which isn’t allowed in Settings → Privacy & Resources, so Simple runs instead.");
    editor.rig.allow({Grant::languageModel});
    EXPECT_TRUE(detail.fallbackNote().isEmpty());

    detail.editInstructions(" \n ");
    EXPECT_EQ(editor.current().effects.instructions, std::nullopt);
    EXPECT_FALSE(detail.showsReplaces());
    detail.editInstructions("  Be brief. ");
    EXPECT_EQ(editor.current().effects.instructions, "  Be brief. ");
    detail.setReplaces(true);
    EXPECT_EQ(editor.current().effects.replacesInstructions, true);
    detail.editInstructions("");
    EXPECT_FALSE(detail.showsReplaces());
    EXPECT_EQ(editor.current().effects.replacesInstructions, true);
    detail.editInstructions("x");
    EXPECT_TRUE(detail.replaces());
    detail.setReplaces(false);
    EXPECT_EQ(editor.current().effects.replacesInstructions, std::nullopt);

    EXPECT_FALSE(detail.showsFormatting());
    EXPECT_FALSE(detail.showsLayout());
    EXPECT_EQ(detail.cleanupLabel(), "Cleanup in Atlas");
    detail.editName("Atlas 2");
    EXPECT_EQ(detail.cleanupLabel(), "Cleanup in Atlas 2");
    EXPECT_EQ(detail.instructionsLabel(), "Cleanup instructions for Atlas 2");
}

TEST(ContextEditor, BuiltInStylesShowLayoutFormAndTheExamplesNote) {
    Editor editor(makeContext(Context::Group::project, "Unused"));
    editor.rig.start();
    const auto open = [&](const QString& name) {
        editor.rig.page->setSelected(uuidText(editor.rig.named(name).id));
        return editor.rig.page->detail();
    };
    auto* email = open("Email");
    EXPECT_TRUE(email->showsLayout());
    EXPECT_EQ(email->layoutTitle(), "Lay out emails");
    EXPECT_TRUE(email->layoutDescription().endsWith(" Needs the local language model."));
    email->setLayout(false);
    EXPECT_EQ(editor.rig.named("Email").effects.layout, false);
    EXPECT_TRUE(email->canReset());
    EXPECT_FALSE(email->canRemove());
    email->reset();
    EXPECT_FALSE(email->canReset());

    auto* agent = open("Instructions for an AI agent");
    EXPECT_FALSE(agent->showsExamplesNote());
    const QString shipped = agent->instructions();
    agent->editInstructions(shipped + " More.");
    EXPECT_TRUE(agent->showsExamplesNote());
    agent->editInstructions("");
    EXPECT_FALSE(agent->showsExamplesNote());
    agent->editInstructions(shipped);
    EXPECT_FALSE(agent->showsExamplesNote());

    auto* search = open("Search query");
    EXPECT_TRUE(search->showsFormatting());
    EXPECT_EQ(texts(search->formOptions()),
              (QStringList{"Standard", "Single line, no final period", "Commit summary and body"}));
    EXPECT_EQ(search->formIndex(), 1);
    search->chooseForm(0);
    EXPECT_EQ(editor.rig.named("Search query").effects.form, std::nullopt);
}

TEST(ContextEditor, FoldersAreAddedOnceAndRemovedWithEveryEqualRule) {
    Context project = makeContext(Context::Group::project, "Atlas");
    project.rules = {Rule::folder("/srv/a"), Rule::shownProject("Atlas"), Rule::folder("/srv/a")};
    Editor editor(project);
    editor.rig.folder = QDir::homePath() + "/code/atlas";
    auto& detail = editor.open();
    detail.chooseFolder();
    detail.chooseFolder();
    EXPECT_EQ(detail.folders().size(), 3);
    EXPECT_EQ(detail.folders().at(2).toMap().value("shown"), "~/code/atlas");
    editor.rig.folder.reset();
    detail.chooseFolder();
    detail.removeFolder("/srv/a");
    EXPECT_EQ(editor.current().rules,
              (QList<Rule>{Rule::shownProject("Atlas"), Rule::folder(QDir::homePath() + "/code/atlas")}));
    EXPECT_EQ(detail.foldersHelp(), "Optional. A document or terminal inside one of these folders belongs to Atlas.");
    EXPECT_EQ(detail.removeTitle(), "Remove Atlas?");
    detail.editName("");
    EXPECT_EQ(detail.removeTitle(), "Remove ?");
    EXPECT_EQ(editor.current().name, "");
}

}  // namespace
}  // namespace quillora
