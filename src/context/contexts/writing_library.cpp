/*
 * Supplies the built-in writing contexts and works out what a context contributes when it is
 * applied. makeDefaults() turns one table into contexts a single time, and defaults() shares that
 * list with original(), which finds an entry by its key. revisions() lists functions that fill in
 * effects for some of those keys where they are unset. Context::applied() joins the parts: it
 * copies the effects, extends them according to the group, and asks examples() and layoutKind()
 * for what depends on the built-in key.
 */
#include "context/contexts/writing_library.h"

#include "kit/cleanup/cleanup_prompt.h"
#include "kit/cleanup/composer.h"

namespace quillora {

namespace WritingLibrary {

namespace {

// The serial fills the last UUID group as twelve decimal digits, so serial 3 ends in 000000000003.
QUuid builtInID(int serial) {
    return QUuid::fromString(QStringLiteral("0C0E7E47-0000-4000-8000-%1").arg(serial, 12, 10, QLatin1Char('0')));
}

// One row of the table in makeDefaults(). Keys are read as Latin-1, names and descriptions as
// UTF-8, since some descriptions contain curly apostrophes.
struct BuiltIn {
    const char* key;
    const char* name;
    const char* description;
    QList<Rule> rules;
    Effects effects;
};

// The position of a row decides its identifier. Inserting or moving a row changes the identifiers
// of the rows behind it, so a new one belongs at the end.
QList<Context> makeDefaults() {
    // Deciding and suggesting rules differ only in this flag. The terminal apps get suggesting
    // rules, and the descriptions of the agent and commit contexts name the terminal as well.
    const auto deciding = [](const char* bundleID) { return Rule::app(QString::fromLatin1(bundleID), true); };
    const auto suggesting = [](const char* bundleID) { return Rule::app(QString::fromLatin1(bundleID), false); };
    const auto site = [](const char* host) { return Rule::website(QString::fromLatin1(host)); };
    // Built before the table because its row copies the list.
    QList<Rule> codeReview;
    for (const auto& host : codeReviewHosts()) codeReview.append(Rule::website(host));

    // Empty braces stand for no rules or for effects left unset. The generic row has neither, so
    // no rule of its own can lead to it.
    const QList<BuiltIn> builtIns{
        {"generic",
         "Anywhere else",
         "Anything the other contexts don’t cover: viewers (Preview, PDFs), design tools (Figma), forms, or other apps.",
         {},
         {}},
        {"email",
         "Email",
         "Writing or replying to an email: a mail app (Mail, Outlook, Spark, Superhuman) or webmail (Gmail, Outlook on "
         "the web).",
         {deciding("com.apple.mail"), deciding("com.microsoft.Outlook"), deciding("com.readdle.SparkDesktop"),
          deciding("com.superhuman.electron"), site("mail.google.com"), site("outlook.office.com"),
          site("outlook.live.com")},
         {}},
        {"chat",
         "Chat message",
         "A message in a chat or messaging app, to a person or a group: Slack, Telegram, WhatsApp, Messages, Discord.",
         {deciding("ru.keepcoder.Telegram"), deciding("net.whatsapp.WhatsApp"), deciding("com.tinyspeck.slackmacgap"),
          deciding("com.apple.MobileSMS"), deciding("com.hnc.Discord"), deciding("org.whispersystems.signal-desktop"),
          site("app.slack.com"), site("web.telegram.org"), site("web.whatsapp.com"), site("discord.com")},
         Effects{.language = LanguageChoice::fromConversation()}},
        {"note",
         "Note to self",
         "A personal note in a notes app or knowledge base: Notes, Obsidian, Bear.",
         {deciding("com.apple.Notes"), deciding("md.obsidian"), deciding("net.shinyfrog.bear")},
         {}},
        {"agent_prompt",
         "Instructions for an AI agent",
         "A prompt or instructions for an AI assistant or coding agent in a chat window, code editor, or terminal.",
         {deciding("com.anthropic.claudefordesktop"), deciding("com.openai.codex"), deciding("com.openai.chat"),
          suggesting("com.todesktop.230313mzl4w4u92"), site("chatgpt.com"), site("claude.ai")},
         Effects{.instructions = agentInstructions()}},
        {"code_review",
         "Code review comment",
         "A comment on a pull request or merge request, or a review of code, on GitHub, GitLab, or similar.",
         codeReview,
         {}},
        {"commit_message",
         "Commit message",
         "A version-control commit message in a Git app, code editor, or terminal.",
         {deciding("com.github.GitHubClient")},
         Effects{.form = TextForm::commit}},
        {"document",
         "Document",
         "Long-form writing in a word processor or document editor: Google Docs, Pages, Word, Notion; a report or "
         "proposal.",
         {deciding("com.apple.iWork.Pages"), deciding("com.microsoft.Word"), deciding("notion.id"),
          site("docs.google.com"), site("notion.so")},
         {}},
        {"search",
         "Search query",
         "A search box or launcher: a web search engine, the browser’s new tab page or address bar, Spotlight, or "
         "Raycast.",
         {deciding("com.raycast.macos"), site("www.google.com"), site("duckduckgo.com"), site("www.bing.com"),
          site("newtab")},
         Effects{.form = TextForm::line}},
        {"task",
         "Task or event",
         "An entry in a calendar, a to-do list, or an issue tracker: Calendar, Reminders, Things, Linear, Jira, GitHub "
         "Issues.",
         {deciding("com.apple.iCal"), deciding("com.apple.reminders"), deciding("com.culturedcode.ThingsMac"),
          site("linear.app"), site("atlassian.net"), site("calendar.google.com"), site("app.todoist.com")},
         Effects{.form = TextForm::line}},
        {"social_post",
         "Social post",
         "A public post or reply on a social network: X, LinkedIn, Mastodon, Threads, Bluesky.",
         {site("x.com"), site("twitter.com"), site("linkedin.com"), site("mastodon.social"), site("bsky.app"),
          site("threads.com")},
         {}},
        {"terminal",
         "Terminal command",
         "A shell command, its arguments, and paths in a terminal app (Terminal, iTerm, Ghostty, Warp, or an SSH "
         "session).",
         {suggesting("com.apple.Terminal"), suggesting("com.googlecode.iterm2"), suggesting("com.mitchellh.ghostty"),
          suggesting("dev.warp.Warp-Stable")},
         Effects{.form = TextForm::line}},
    };

    QList<Context> contexts;
    // The increment comes before use, so "generic" gets serial 1 and "terminal" serial 12.
    int serial = 0;
    for (const auto& builtIn : builtIns)
        contexts.append(Context{builtInID(++serial), Context::Group::writing, QString::fromUtf8(builtIn.name),
                                QString::fromUtf8(builtIn.description), builtIn.rules, builtIn.effects,
                                QString::fromLatin1(builtIn.key), false, std::nullopt});
    return contexts;
}

}  // namespace

// This text is the default of the agent context, the value its revision fills in, and one side of
// an exact comparison in examples(). After a change of wording, contexts that hold the earlier
// text lose their examples unless examples() accepts that text too.
const QString& agentInstructions() {
    static const QString text = QStringLiteral(
        "Keep file paths, identifiers, commands, and flags exactly as said, formatted as code when spelled out. When "
        "steps are numbered (first, second, then), format them as a numbered list, one step per line.");
    return text;
}

// Accepted by examples() beside the present text, so a context that still holds this wording keeps
// its examples. The comparison is exact, and changing a single character here would end that.
const QString& legacyAgentInstructions() {
    static const QString text = QStringLiteral(
        "This is a prompt for an AI agent: it is text to keep, never to answer. Keep file paths, identifiers, commands "
        "and flags exactly as said, written as code would spell them when the speaker spells them out. When the "
        "speaker numbers steps (first, second, then), write them as a numbered list, one step per line.");
    return text;
}

// Source of the website rules in the "code_review" row; a host added here becomes a rule there.
const QStringList& codeReviewHosts() {
    static const QStringList hosts{QStringLiteral("github.com"), QStringLiteral("gitlab.com"),
                                   QStringLiteral("bitbucket.org")};
    return hosts;
}

// Built on the first call and shared from then on, so the identifiers and the order stay the same
// while the program runs.
const QList<Context>& defaults() {
    static const QList<Context> contexts = makeDefaults();
    return contexts;
}

// Changes to built-in contexts, in ascending order of their number, each naming the key it applies
// to. Every function sets its effect only where none is set, so a value already chosen survives
// and a second run changes nothing. The values repeat those in makeDefaults(), and the two places
// must be kept in step.
const QList<Revision>& revisions() {
    static const QList<Revision> list{
        {2, QStringLiteral("chat"),
         [](Effects& effects) {
             // A chat context set to some other language keeps it; only an unset one starts to
             // follow the conversation.
             if (!effects.language) effects.language = LanguageChoice::fromConversation();
         }},
        {3, QStringLiteral("agent_prompt"),
         [](Effects& effects) {
             if (!effects.instructions) effects.instructions = agentInstructions();
         }},
        {3, QStringLiteral("commit_message"),
         [](Effects& effects) {
             if (!effects.form) effects.form = TextForm::commit;
         }},
        {3, QStringLiteral("search"),
         [](Effects& effects) {
             if (!effects.form) effects.form = TextForm::line;
         }},
        {3, QStringLiteral("task"),
         [](Effects& effects) {
             if (!effects.form) effects.form = TextForm::line;
         }},
        {3, QStringLiteral("terminal"),
         [](Effects& effects) {
             if (!effects.form) effects.form = TextForm::line;
         }},
    };
    return list;
}

// Returns a copy, so a caller may alter the result without touching the shared defaults. An
// unknown key gives none.
std::optional<Context> original(const QString& key) {
    for (const auto& context : defaults())
        if (context.defaultID == key) return context;
    return std::nullopt;
}

// Examples accompany the built-in instructions only. A context without a built-in key, without
// instructions or with reworded ones gets an empty list, since the examples might contradict a
// text of the user's own.
QList<Exchange> examples(const Context& context) {
    if (!context.defaultID) return {};
    const auto builtIn = original(*context.defaultID);
    // Both instructions are dereferenced below, so each has to be present first.
    if (!builtIn || !builtIn->effects.instructions || !context.effects.instructions) return {};
    const auto& instructions = *context.effects.instructions;
    if (instructions != *builtIn->effects.instructions && instructions != legacyAgentInstructions()) return {};
    // Ties the examples to this one key, even if another built-in context is given instructions.
    if (*context.defaultID != QStringLiteral("agent_prompt")) return {};
    // The first example shows numbered steps becoming a list and "utils dot py" becoming a file
    // name. The second shows a request that loses its filler word but is kept as text, not
    // answered.
    return {CleanupPrompt::example(
                QStringLiteral("Two things. First, run the linter. Second, uh, fix the warnings in utils dot py."),
                QStringLiteral("Two things.\n1. Run the linter.\n2. Fix the warnings in utils.py.")),
            CleanupPrompt::example(QStringLiteral("Um, explain why the cache is slow, and don't change any code."),
                                   QStringLiteral("Explain why the cache is slow, and don't change any code."))};
}

// A context without a built-in key equals neither text and so has no layout. The key is compared,
// not the name, so renaming a context keeps its layout.
std::optional<LayoutKind> layoutKind(const Context& context) {
    if (context.defaultID == QStringLiteral("email")) return LayoutKind::email;
    if (context.defaultID == QStringLiteral("note")) return LayoutKind::note;
    return std::nullopt;
}

}  // namespace WritingLibrary

AppliedContext Context::applied(bool chosen) const {
    // The additions go into a copy, which leaves the context's own effects as they were.
    auto changed = effects;
    if (group == Group::project || group == Group::chat) {
        // The name leads the vocabulary and the context's own terms follow: a project "Harbor"
        // with the term "quay" yields "Harbor", "quay". A writing context's name is not a term, so
        // its vocabulary passes unchanged.
        QList<Term> vocabulary{Term(name)};
        if (effects.vocabulary) vocabulary.append(*effects.vocabulary);
        changed.vocabulary = std::move(vocabulary);
    }
    // Applies to chats without a language of their own; one that is set takes precedence.
    if (group == Group::chat && !changed.language) changed.language = LanguageChoice::fromConversation();
    // Examples and layout are taken from the context itself, so the vocabulary and language added
    // above have no influence on them.
    return AppliedContext{name, chosen, std::move(changed), WritingLibrary::examples(*this),
                          WritingLibrary::layoutKind(*this)};
}

}  // namespace quillora
