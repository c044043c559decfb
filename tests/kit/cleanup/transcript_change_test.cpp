#include "kit/cleanup/transcript_change.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace quillora;

namespace quillora {
void PrintTo(const TranscriptChange& change, std::ostream* out) {
    const char* kinds[] = {"kept", "removed", "added"};
    *out << kinds[int(change.kind)] << " \"" << change.text.toStdString() << "\"";
}
}  // namespace quillora

namespace {

using Kind = TranscriptChange::Kind;

TranscriptChange kept(const char* text) { return {Kind::kept, QString::fromUtf8(text)}; }
TranscriptChange removed(const char* text) { return {Kind::removed, QString::fromUtf8(text)}; }
TranscriptChange added(const char* text) { return {Kind::added, QString::fromUtf8(text)}; }

}  // namespace

TEST(TranscriptChange, MarksRemovedAndAddedWordsInsideTheCleanedText) {
    const struct {
        const char* original;
        const char* cleaned;
        QList<TranscriptChange> expected;
    } cases[] = {
        {"", "", {}},
        {"so we go\nthere", "so we go\nthere", {kept("so we go"), kept("\n"), kept("there")}},
        {"um so we go", "So we go", {removed("um"), kept("So we go")}},
        {"we go to berlin", "we go to Paris", {kept("we go to"), removed("berlin"), added("Paris")}},
        {"we go to berlin today",
         "we go to Paris today",
         {kept("we go to"), removed("berlin"), added("Paris"), kept("today")}},
        {"one   two\tthree", "one two three", {kept("one two three")}},
        {"a\n\nb", "a\n\nb", {kept("a"), kept("\n"), kept("\n"), kept("b")}},
        {"a - b", "a b", {kept("a"), removed("-"), kept("b")}},
        {"a - b", "a – b", {kept("a"), removed("-"), added("–"), kept("b")}},
        {"Hello, world", "hello world", {kept("hello world")}},
        {"«Hello»!", "hello", {kept("hello")}},
        {"so um uh we go", "so we go", {kept("so"), removed("um uh"), kept("we go")}},
        {"", "new words", {added("new words")}},
        {"old words", "", {removed("old words")}},
        {"a b", "a\nb", {kept("a"), added("\n"), kept("b")}},
        {"a\nb", "a b", {kept("a"), removed("\n"), kept("b")}},
        {"a\r\nb", "a b", {kept("a b")}},
        {"Ab cd", "AB CD", {kept("AB CD")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptChange::between(QString::fromUtf8(c.original), QString::fromUtf8(c.cleaned)), c.expected)
            << c.original << " → " << c.cleaned;
    }
}

TEST(TranscriptChange, PutsRemovedWordsBeforeTheWordThatFollowsThem) {
    // Myers' greedy search prefers removals on ties, so the old word comes first.
    EXPECT_EQ(TranscriptChange::between("x b", "y b"), (QList<TranscriptChange>{removed("x"), added("y"), kept("b")}));
    EXPECT_EQ(TranscriptChange::between("a x y b", "a z b"),
              (QList<TranscriptChange>{kept("a"), removed("x y"), added("z"), kept("b")}));
}

TEST(TranscriptChange, ComparesWholeCharactersAndUnicodeCase) {
    // A combining accent belongs to its letter; Greek and Cyrillic lower-case without a locale.
    EXPECT_EQ(TranscriptChange::between(QString::fromUtf8("Cafe\u0301 ΣΟΦΊΑ Երևան"),
                                        QString::fromUtf8("cafe\u0301 σοφία երևան")),
              QList<TranscriptChange>{kept("cafe\u0301 σοφία երևան")});
    // An emoji is a symbol: alone it is its own key, beside a word it is trimmed.
    EXPECT_EQ(TranscriptChange::between(QString::fromUtf8("go 👍 go👍"), QString::fromUtf8("go 👍 go")),
              QList<TranscriptChange>{kept("go 👍 go")});
    EXPECT_EQ(TranscriptChange::between(QString::fromUtf8("go 👍"), QString::fromUtf8("go 👎")),
              (QList<TranscriptChange>{kept("go"), removed("👍"), added("👎")}));
    // No-break and ideographic spaces separate words too.
    EXPECT_EQ(TranscriptChange::between(QString::fromUtf8("a\u00A0b\u3000c"), "a b c"),
              QList<TranscriptChange>{kept("a b c")});
}

TEST(TranscriptChange, FindsEveryChangeOfALongTranscript) {
    QStringList original;
    QStringList cleaned;
    for (int i = 0; i < 3000; ++i) {
        original << QString("w%1").arg(i);
        cleaned << (i % 10 == 5 ? QString("c%1").arg(i) : QString("w%1").arg(i));
    }
    const auto changes = TranscriptChange::between(original.join(' '), cleaned.join(' '));
    ASSERT_EQ(changes.size(), 3 * 300 + 1);
    for (int r = 0; r < 300; ++r) {
        EXPECT_EQ(changes[3 * r + 1], (TranscriptChange{Kind::removed, QString("w%1").arg(10 * r + 5)}));
        EXPECT_EQ(changes[3 * r + 2], (TranscriptChange{Kind::added, QString("c%1").arg(10 * r + 5)}));
    }
    // Completely different texts need one search round per word: the walk back stays exact.
    QStringList other;
    for (int i = 0; i < 700; ++i) other << QString("z%1").arg(i);
    const auto rewritten = TranscriptChange::between(original.mid(0, 600).join(' '), other.join(' '));
    ASSERT_EQ(rewritten.size(), 2);
    EXPECT_EQ(rewritten[0], (TranscriptChange{Kind::removed, original.mid(0, 600).join(' ')}));
    EXPECT_EQ(rewritten[1], (TranscriptChange{Kind::added, other.join(' ')}));
}

// A rewrite too wide to search word by word keeps its common start and end and reads as removed and
// added in between; a long text with scattered changes is still compared word by word.
TEST(TranscriptChange, ARewriteTooWideToSearchKeepsItsCommonStartAndEnd) {
    QStringList original{"Dear", "team,"};
    QStringList cleaned{"Dear", "team,"};
    for (int i = 0; i < 200000; ++i) {
        original << QString("a%1").arg(i % 500);
        cleaned << QString("a%1").arg((i * 7 + 3) % 500);
    }
    original << "Thanks.";
    cleaned << "thanks";
    const auto changes = TranscriptChange::between(original.join(' '), cleaned.join(' '));
    ASSERT_EQ(changes.size(), 4);
    EXPECT_EQ(changes[0], kept("Dear team,"));
    EXPECT_EQ(changes[1], (TranscriptChange{Kind::removed, original.mid(2, 200000).join(' ')}));
    EXPECT_EQ(changes[2], (TranscriptChange{Kind::added, cleaned.mid(2, 200000).join(' ')}));
    EXPECT_EQ(changes[3], kept("thanks"));

    QStringList scattered = original;
    for (int i = 2; i < scattered.size() - 1; i += 1000) scattered[i] = QString("b%1").arg(i);
    const auto few = TranscriptChange::between(original.join(' '), scattered.join(' '));
    ASSERT_EQ(few.size(), 3 * 200 + 1);
    EXPECT_EQ(few[1], (TranscriptChange{Kind::removed, QStringLiteral("a0")}));
    EXPECT_EQ(few[2], (TranscriptChange{Kind::added, QStringLiteral("b2")}));
}

TEST(TranscriptChange, TellsWhetherAnythingChanged) {
    EXPECT_FALSE(TranscriptChange::any({}));
    EXPECT_FALSE(TranscriptChange::any({kept("a"), kept("\n")}));
    EXPECT_TRUE(TranscriptChange::any({kept("a"), added("b")}));
    EXPECT_TRUE(TranscriptChange::any({removed("a")}));
}
