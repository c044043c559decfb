/*
 * Checks how a CleanupError is stored, read back and put into words. The stored form is a JSON
 * object whose code picks the case, with further keys only where the case carries a value;
 * StoredJSON::string turns it into text and fromStored reads it again. fromStored also accepts
 * whole English sentences, so records that hold a message instead of JSON still give a typed
 * error. Input that fits neither gives no value instead of a guess. LayoutChange is the part
 * nested inside layoutChanged and has its own reader and phrases.
 */
#include "kit/cleanup/cleanup_error.h"

#include "kit/common/stored_json.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Reason = CleanupError::ModelUnavailable;

// One stored text and what it must read as; nullopt means the text is refused.
struct StoredCase {
    const char* stored;
    std::optional<CleanupError> expected;
};

// A known code isn't enough: the values its case needs must be there and be recognized. So
// modelUnavailable without a reason is refused, and so is wordChanged with a word but no
// replacement. Keys the case doesn't use are ignored, as with the text beside tookTooLong or the
// word beside the empty change. Key order and spaces don't matter.
TEST(CleanupError, ReadsEveryStoredAndLegacyForm) {
    // A language is read from its code or its English name, so "de" and "German" give the same
    // value. The sentences yield their values too: “their” and “there” are taken from between the
    // curly quotes. The sentence saying only that layout was skipped names no change, so it
    // becomes the empty kind. "A bit too long" is close to a known sentence and still refused.
    const QList<StoredCase> cases{
        {R"({"code":"modelUnavailable","reason":"notDownloaded"})",
         CleanupError::modelUnavailable(Reason::notDownloaded)},
        {R"({"code":"modelUnavailable","reason":"gone"})", std::nullopt},
        {R"({"code":"modelUnavailable"})", std::nullopt},
        {R"({"code":"tookTooLong","text":"x"})", CleanupError::tookTooLong()},
        {R"({ "text" : "y", "code" : "other" })", CleanupError::other("y")},
        {R"({"code":"untestedLanguage","language":"German"})", CleanupError::untestedLanguage(Language::german)},
        {R"({"code":"layoutUntestedLanguage","language":"de"})",
         CleanupError::layoutUntestedLanguage(Language::german)},
        {R"({"code":"untestedLanguage"})", std::nullopt},
        {R"({"code":"nonsense"})", std::nullopt},
        {R"({"code":5})", std::nullopt},
        {"{not json", std::nullopt},
        {R"({"code":"layoutChanged","change":"wordChanged","word":"their"})", std::nullopt},
        {R"({"change":"wordChanged","code":"layoutChanged","replacement":"there","word":"their"})",
         CleanupError::layoutChanged(LayoutChange::wordChanged("their", "there"))},
        {R"({"code":"layoutChanged","change":"empty","word":"ignored"})",
         CleanupError::layoutChanged(LayoutChange::of(LayoutChange::Kind::empty))},
        {R"({"code":"layoutChanged","change":"wordsAdded"})", std::nullopt},
        {"Layout was left out because it changed the text: the word “their” became “there”.",
         CleanupError::layoutChanged(LayoutChange::wordChanged("their", "there"))},
        {"Layout was left out because it changed the text: a note needs two or more list items.",
         CleanupError::layoutChanged(LayoutChange::of(LayoutChange::Kind::noteWithoutList))},
        {"Layout was left out because it changed the text: words were added from “Hi”.",
         CleanupError::layoutChanged(LayoutChange::wordsAdded("Hi"))},
        {"Local model cleanup has been tested only in English, so it didn’t run on this German dictation. This "
         "is the text as recognized.",
         CleanupError::untestedLanguage(Language::german)},
        {"Layout is currently available in English only, so this Armenian dictation wasn’t laid out.",
         CleanupError::layoutUntestedLanguage(Language::armenian)},
        {"Cleanup took too long. This is the text as recognized.", CleanupError::tookTooLong()},
        {"Cleanup didn’t return a usable reply. This is the text as recognized.", CleanupError::unreadableReply()},
        {"Cleanup couldn’t run: the cleanup model’s files changed since they were verified. This is the text as "
         "recognized.",
         CleanupError::modelUnavailable(Reason::filesChanged)},
        {"Layout was skipped, so your words stayed as they were.",
         CleanupError::layoutChanged(LayoutChange::of(LayoutChange::Kind::empty))},
        {"Cleanup took a bit too long. This is the text as recognized.", std::nullopt},
        {"Anything else", std::nullopt},
    };
    // The texts hold curly quotes and apostrophes outside ASCII, so they are decoded as UTF-8
    // before matching.
    for (const auto& c : cases) {
        EXPECT_EQ(CleanupError::fromStored(QString::fromUtf8(c.stored)), c.expected) << c.stored;
    }
}

// The written text is compared character by character, which fixes the key order: change, code,
// replacement, word. A case with no value of its own writes just its code. Languages are written
// as codes, though names can be read.
TEST(CleanupError, WritesOnlyTheKeysOfItsCaseSorted) {
    const QList<std::pair<CleanupError, const char*>> cases{
        {CleanupError::modelUnavailable(Reason::cleanupNotLoaded),
         R"({"code":"modelUnavailable","reason":"cleanupNotLoaded"})"},
        {CleanupError::untestedLanguage(Language::german), R"({"code":"untestedLanguage","language":"de"})"},
        {CleanupError::layoutChanged(LayoutChange::wordChanged("their", "there")),
         R"({"change":"wordChanged","code":"layoutChanged","replacement":"there","word":"their"})"},
        {CleanupError::layoutChanged(LayoutChange::punctuationChanged("end")),
         R"({"change":"punctuationChanged","code":"layoutChanged","word":"end"})"},
        {CleanupError::layoutChanged(LayoutChange::of(LayoutChange::Kind::emailBreakInsideParagraph)),
         R"({"change":"emailBreakInsideParagraph","code":"layoutChanged"})"},
        {CleanupError::removedEverything(), R"({"code":"removedEverything"})"},
    };
    for (const auto& [error, text] : cases) {
        const QString stored = StoredJSON::string(error.json());
        EXPECT_EQ(stored, QString::fromUtf8(text));
        // What is written has to read back as an equal error, including the words inside a layout
        // change.
        EXPECT_EQ(CleanupError::fromStored(stored), error) << text;
    }
}

// Free text is the one value that can hold anything, so quotes, a line break, a slash and curly
// quotes must survive both escaping and reading.
TEST(CleanupError, OtherTextWithQuotesAndLineBreaksRoundTrips) {
    const auto error = CleanupError::other(QStringLiteral("He said \"no\"\nand left / “there”"));
    EXPECT_EQ(CleanupError::fromStored(StoredJSON::string(error.json())), error);
}

// Each row gives the sentence for the user and the shorter text for the log. The log names the
// kind of layout change but leaves out the word itself: wordsLeftOut("so") logs no "so". The
// sentence drops even the kind, so reading that sentence back could only give the empty change,
// while the JSON keeps it all. For other, the given text is the whole sentence and also appears in
// the log.
TEST(CleanupError, EveryCaseHasItsSentenceAndLogText) {
    // A language code without a known name, here xx, stands in the sentence as it is.
    const QList<std::tuple<CleanupError, const char*, const char*>> cases{
        {CleanupError::modelUnavailable(Reason::notLoaded),
         "Cleanup couldn’t run: the language model isn’t loaded. This is the text as recognized.",
         "modelUnavailable notLoaded"},
        {CleanupError::untestedLanguage(Language::german),
         "Local model cleanup is currently available in English only, so it didn’t run on this German dictation. "
         "This is the text as recognized.",
         "untestedLanguage de"},
        {CleanupError::layoutUntestedLanguage(Language{QStringLiteral("xx")}),
         "Layout is currently available in English only, so this xx dictation wasn’t laid out.",
         "layoutUntestedLanguage xx"},
        {CleanupError::layoutChanged(LayoutChange::wordsLeftOut("so")),
         "Layout was skipped, so your words stayed as they were.", "layoutChanged wordsLeftOut"},
        {CleanupError::other("Boom."), "Boom.", "other: Boom."},
        {CleanupError::unreadableReply(), "Cleanup couldn’t finish. This is the text as recognized.",
         "unreadableReply"},
        {CleanupError::tookTooLong(), "Cleanup took too long. This is the text as recognized.", "tookTooLong"},
        {CleanupError::removedEverything(), "Cleanup removed every word. This is the text as recognized.",
         "removedEverything"},
    };
    for (const auto& [error, sentence, logged] : cases) {
        EXPECT_EQ(error.errorDescription(), QString::fromUtf8(sentence));
        EXPECT_EQ(error.logged(), QString::fromUtf8(logged));
    }
}

// words() returns the words the change carries, in the order old then new, and an empty list for a
// kind that has none.
TEST(CleanupError, LayoutChangesHaveTheirPhrasesAndWords) {
    EXPECT_EQ(LayoutChange::wordChanged("a", "b").phrase(), QStringLiteral("the word “a” became “b”"));
    EXPECT_EQ(LayoutChange::wordChanged("a", "b").words(), (QStringList{"a", "b"}));
    EXPECT_EQ(LayoutChange::punctuationChanged("a").phrase(), QStringLiteral("the punctuation after “a” changed"));
    EXPECT_EQ(LayoutChange::of(LayoutChange::Kind::noteBreakAwayFromList).phrase(),
              QStringLiteral("a line break in a note isn’t next to a list item"));
    EXPECT_TRUE(LayoutChange::of(LayoutChange::Kind::empty).words().isEmpty());
    EXPECT_EQ(LayoutChange::fromStored("noteWithoutList", std::nullopt, std::nullopt),
              LayoutChange::of(LayoutChange::Kind::noteWithoutList));
    // An unknown kind is refused even when both words are given.
    EXPECT_EQ(LayoutChange::fromStored("bogus", QStringLiteral("a"), QStringLiteral("b")), std::nullopt);
}

}  // namespace
}  // namespace quillora
