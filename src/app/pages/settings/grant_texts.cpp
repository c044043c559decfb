/*
 * Holds the English wording for each privacy grant and fills in the figures it quotes. title(),
 * summary(), detail() and whenOff() each switch over the grant; GrantRowBackend shows the summary
 * while collapsed, and detail() followed by whenOff() when expanded. Durations and small numbers
 * go through ICU in words() and spelledOut(), which fall back to plain digits when ICU fails. The
 * model's size comes from ModelSpec, so the texts that mention it agree. Nothing here keeps state,
 * so a text is built anew on each call.
 */
#include "app/pages/settings/grant_texts.h"

#include "desktop/insertion/edit_watcher.h"
#include "kit/cleanup/cleanup_strategy.h"
#include "kit/models/model_spec.h"

#include <QLocale>

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/rbnf.h>

#include <memory>

namespace quillora::GrantTexts {

namespace {

// The term learner waits this long without a dictation before it checks a term.
constexpr std::chrono::seconds learnerQuiet{300};

// The C locale has no plural rules or number words; it reads as American English.
icu::Locale currentLocale() {
    // A default-constructed QLocale is the application's default locale, so the wording follows
    // QLocale::setDefault() as well as the system setting.
    const QLocale locale;
    return icu::Locale(locale.language() == QLocale::C ? "en_US" : locale.name().toStdString().c_str());
}

// Both string types hold UTF-16, so the units are copied over without conversion. The length is
// passed because getBuffer() does not promise a terminating null. QString makes its own copy, so
// the result outlives the ICU string.
QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString languageModelSize() { return ModelSpec::language().size(); }

// The leading space lets the sentence follow straight after another one. Callers pass the other
// grant's title as a literal, so rewording an entry in title() means changing the matching call in
// detail() too, or the text will name a switch the user can't find.
QString requiresText(const char* grantTitle) {
    return QStringLiteral(" Requires “") + QString::fromUtf8(grantTitle) + QStringLiteral("”.");
}

}  // namespace

// Seconds are cut down to whole minutes, not rounded: 300 gives 5, 90 gives 1, and anything under
// 60 gives 0. Callers should pass durations that are full minutes if the text is to be exact.
QString words(std::chrono::seconds duration) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(duration).count();
    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat format(currentLocale(), UMEASFMT_WIDTH_WIDE, status);
    icu::UnicodeString text;
    if (U_SUCCESS(status)) {
        icu::FieldPosition position;
        // Measure takes ownership of the unit that createMinute() returns, so it must not be
        // deleted here. The same status runs through each ICU step, and a failure in any of them
        // leads to the fallback below.
        icu::Measure measure(icu::Formattable(int64_t(minutes)), icu::MeasureUnit::createMinute(status), status);
        if (U_SUCCESS(status)) format.formatMeasures(&measure, 1, text, position, status);
    }
    // The fallback is English whatever the locale, with the singular chosen by hand: 1 gives “1
    // minute”, 5 gives “5 minutes”.
    if (U_FAILURE(status) || text.isEmpty())
        return QString::number(minutes) + (minutes == 1 ? QStringLiteral(" minute") : QStringLiteral(" minutes"));
    return fromIcu(text);
}

// Uses ICU's spell-out rules, so 5 reads “five” in English and the matching word in another
// locale.
QString spelledOut(qint64 number) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat format(icu::URBNF_SPELLOUT, currentLocale(), status);
    icu::UnicodeString text;
    if (U_SUCCESS(status)) format.format(int64_t(number), text);
    // This format() overload reports no status, so an empty result is the only sign that
    // formatting failed; digits are returned then.
    if (U_FAILURE(status) || text.isEmpty()) return QString::number(number);
    return fromIcu(text);
}

// The switch has no default case, so a compiler that warns about unhandled enumerators points out
// a new grant without a title. A value outside the enum falls through to an empty string. The
// other three text functions work the same way.
QString title(Grant grant) {
    switch (grant) {
    case Grant::detectFromWindow: return QStringLiteral("Read the window you dictate into");
    case Grant::readNearbyText: return QStringLiteral("Use text near the cursor");
    case Grant::readConversations: return QStringLiteral("Read a conversation’s language");
    case Grant::rememberSituations: return QStringLiteral("Remember where you dictate");
    case Grant::rereadAfterPaste: return QStringLiteral("Notice edits after pasting");
    case Grant::learnFromEdits: return QStringLiteral("Learn from your edits");
    case Grant::languageModel: return QStringLiteral("Local language model");
    case Grant::keepLanguageModelLoaded: return QStringLiteral("Keep the language model loaded");
    case Grant::modelResolver: return QStringLiteral("Pick what you’re writing");
    }
    return {};
}

// One sentence for the collapsed row. A prerequisite note from GrantRowBackend may be put in front
// of it, so it has to read well as a second sentence.
QString summary(Grant grant) {
    switch (grant) {
    case Grant::detectFromWindow:
        return QStringLiteral("Reads the app and window you dictate into, to pick the context.");
    case Grant::readNearbyText:
        return QStringLiteral("Reads a little text around the cursor to match its spelling. Never saved.");
    case Grant::readConversations:
        return QStringLiteral("Reads the last few messages on screen to tell a chat’s language.");
    case Grant::rememberSituations: return QStringLiteral("Keeps each dictation’s app, window title and address.");
    case Grant::rereadAfterPaste:
        return QStringLiteral("Rereads what it pasted for a minute, to notice your corrections.");
    case Grant::learnFromEdits: return QStringLiteral("Adds the names and terms you correct to your vocabulary.");
    case Grant::languageModel:
        return QStringLiteral("Cleans up dictations with a model that runs on this computer (%1).")
            .arg(languageModelSize());
    case Grant::keepLanguageModelLoaded:
        return QStringLiteral("Cleanup starts at once, using about %1 more memory.").arg(languageModelSize());
    case Grant::modelResolver:
        return QStringLiteral("Lets the local model pick what you’re writing when the app doesn’t tell.");
    }
    return {};
}

QString detail(Grant grant) {
    switch (grant) {
    case Grant::detectFromWindow:
        return QStringLiteral(
            "Looks at the window you dictate into (its app, title, and the document, folder, or web page it "
            "shows) to pick what you’re writing, the project, and the chat. Nothing it reads is saved unless you "
            "let Quillora remember where you dictate.");
    case Grant::readNearbyText:
        // Each arg() call replaces the lowest-numbered marker left, so the order of the calls
        // matters: 500 goes before the cursor, 200 is the selection and 150 comes after. The
        // figures are literals that only feed this text; changing them does not change how much is
        // read.
        return QStringLiteral(
                   "Reads up to %1 characters before the cursor, %2 selected and %3 after, so names and spelling "
                   "match what you’re writing, and pasted text fits the words beside it. Never password fields or "
                   "terminal apps, and never saved.")
            .arg(qint64(500))
            .arg(qint64(200))
            .arg(qint64(150));
    case Grant::readConversations:
        return QStringLiteral(
                   "In Messages, Slack (in a browser or its app), Discord and WhatsApp in a browser, and the "
                   "Discord and Signal apps, reads the last %1 messages on screen to tell which language the "
                   "conversation is in, so dictation starts in it. Only the language is used and kept, never the "
                   "messages.")
                   .arg(spelledOut(5)) +
               requiresText("Read the window you dictate into");
    case Grant::rememberSituations:
        return QStringLiteral(
            "Keeps each dictation’s app, window title, and web address (without search terms or parameters), so "
            "Quillora can create projects and chats automatically and learn from your corrections. Never the "
            "text you dictate into or the messages on screen.");
    case Grant::rereadAfterPaste:
        // The time shown follows EditWatcher::duration, taken as a count of seconds. summary()
        // says “a minute” in fixed words and has to be edited by hand if that constant changes.
        return QStringLiteral(
                   "For %1 after pasting, checks the pasted text so when you correct a word, Quillora keeps what "
                   "it pasted and your correction to learn from later. Only the pasted text and your correction "
                   "are kept; anything you type after it is ignored.")
                   .arg(words(std::chrono::seconds(qint64(EditWatcher::duration)))) +
               requiresText("Remember where you dictate");
    case Grant::learnFromEdits:
        // learnerQuiet is visible only in this file and only feeds this sentence: 300 seconds
        // becomes “5 minutes” in English. Changing it alters the wording, not the learner's wait.
        return QStringLiteral(
                   "When you replace a word Quillora got wrong with a name or term, adds that term to the project, "
                   "chat, or writing style you were dictating in, and to All Apps once you use it in a second "
                   "one. It checks a term against the recording and a few recent ones after %1 without a "
                   "dictation. Learned terms are marked, and you can remove any.")
                   .arg(words(learnerQuiet)) +
               requiresText("Notice edits after pasting");
    case Grant::languageModel:
        return QStringLiteral(
                   "Cleans up dictations with a language model that runs on this computer, after a one-time %1 "
                   "download. Nothing is sent anywhere.")
            .arg(languageModelSize());
    case Grant::keepLanguageModelLoaded:
        // The two-argument arg() fills both markers in one pass, so a percent sign inside the size
        // could not be mistaken for the second marker. The unload time is read from ModelLoading,
        // so the text follows that constant.
        return QStringLiteral(
                   "Cleanup starts at once, and Quillora holds about %1 more memory. When off, the model loads "
                   "while you speak and is freed after %2 without a dictation.")
            .arg(languageModelSize(), words(ModelLoading::idleUnload));
    case Grant::modelResolver:
        // Here the prerequisite is the model's own switch, so its title is quoted at the end.
        return QStringLiteral(
                   "When the app alone doesn’t tell what you’re writing (such as an email, a message, or a note), "
                   "the local language model reads the window’s app, title, and address and picks the writing "
                   "style while you speak.") +
               requiresText("Local language model");
    }
    return {};
}

// Shown after “ When off: ” in the expanded row, so each text is made of full sentences. Where
// turning a grant off also deletes stored data, or leaves it in place, the text says so, and it
// must be kept true when that behavior changes.
QString whenOff(Grant grant) {
    switch (grant) {
    case Grant::detectFromWindow: return QStringLiteral("Contexts apply only when you choose them from the tray menu.");
    case Grant::readNearbyText: return QStringLiteral("Pasted text isn’t fitted to the words beside it.");
    case Grant::readConversations:
        return QStringLiteral(
            "A chat’s language comes from the one last recognized there, while Quillora remembers where you "
            "dictate.");
    case Grant::rememberSituations:
        return QStringLiteral(
            "Nothing is kept, and projects and chats are no longer created. Turning it off deletes what was "
            "kept.");
    case Grant::rereadAfterPaste:
        return QStringLiteral("Edits after pasting aren’t noticed. Turning it off deletes the edits kept.");
    case Grant::learnFromEdits:
        return QStringLiteral("Nothing more is learned. Terms already learned stay until you remove them.");
    case Grant::languageModel:
        return QStringLiteral(
            "Local model cleanup falls back to Simple. The model’s files stay until you delete them.");
    case Grant::keepLanguageModelLoaded:
        return QStringLiteral("The model loads when you dictate, which can add a moment before pasting.");
    case Grant::modelResolver:
        return QStringLiteral("Apps that could be several kinds of writing count as the one their rules suggest.");
    }
    return {};
}

}  // namespace quillora::GrantTexts
