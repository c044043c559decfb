#include "design/transcript_pieces.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Kind = TranscriptChange::Kind;

// Where a long text is cut: after a line feed, else after a sentence, else at a space, else between
// characters, never inside a surrogate pair, and nothing but the cut's own line feed or space is lost.
TEST(TranscriptPieces, CutsLongTextsWhereALineOrSentenceEnds) {
    struct Case {
        const char* name;
        QString text;
        QStringList pieces;
    };
    const QString emoji = QStringLiteral("\U0001F600");
    const Case cases[] = {
        {"short", QStringLiteral("One two."), {QStringLiteral("One two.")}},
        {"line feed", QStringLiteral("aaaa bbb.\ncc dd"), {QStringLiteral("aaaa bbb."), QStringLiteral("cc dd")}},
        {"sentence", QStringLiteral("Aa bb. Cc dd ee"), {QStringLiteral("Aa bb."), QStringLiteral("Cc dd ee")}},
        {"space", QStringLiteral("aaa bbb cccc dd"), {QStringLiteral("aaa bbb"), QStringLiteral("cccc dd")}},
        {"no space", QStringLiteral("abcdefghijklmno"), {QStringLiteral("abcdefghij"), QStringLiteral("klmno")}},
        {"surrogates",
         QStringLiteral("abcdefghi") + emoji + QStringLiteral("xyz"),
         {QStringLiteral("abcdefghi"), emoji + QStringLiteral("xyz")}},
        {"no space sentence",
         QStringLiteral("\u4ECA\u5929\u5F88\u597D\u554A\u3002\u6211\u4EEC\u8D70\u5427\u597D\u5417"),
         {QStringLiteral("\u4ECA\u5929\u5F88\u597D\u554A\u3002"),
          QStringLiteral("\u6211\u4EEC\u8D70\u5427\u597D\u5417")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList pieces = TranscriptPieces::cut(c.text, 10);
        EXPECT_EQ(pieces, c.pieces);
        for (const QString& piece : pieces) EXPECT_LE(piece.size(), 10);
    }

    // A 3 MB text comes back whole, each piece within the length.
    QString text;
    for (int i = 0; text.size() < 3'000'000; ++i)
        text += QStringLiteral("word%1%2").arg(i).arg(i % 13 == 0 ? ". " : " ");
    const QStringList pieces = TranscriptPieces::cut(text);
    EXPECT_GT(pieces.size(), 3'000'000 / TranscriptPieces::pieceLength);
    qsizetype total = 0;
    for (const QString& piece : pieces) {
        EXPECT_LE(piece.size(), TranscriptPieces::pieceLength);
        EXPECT_TRUE(piece.endsWith(u'.') || &piece == &pieces.back()) << piece.right(20).toStdString();
        total += piece.size() + 1;
    }
    EXPECT_EQ(total - 1, text.size());
}

// Groups keep the runs in order and of their kind, and a run longer than a piece is cut across them.
TEST(TranscriptPieces, GroupsChangesIntoPiecesOfBoundedLength) {
    const QList<TranscriptChange> changes = {{Kind::kept, QStringLiteral("Dear team,")},
                                             {Kind::removed, QStringLiteral("aaa bbb ccc ddd eee")},
                                             {Kind::added, QStringLiteral("fff")},
                                             {Kind::kept, QStringLiteral("thanks")}};
    const auto groups = TranscriptPieces::grouped(changes, 12);
    QList<TranscriptChange> flat;
    for (const auto& group : groups) {
        qsizetype size = 0;
        for (const auto& change : group) size += change.text.size();
        EXPECT_LE(size, 12);
        flat += group;
    }
    const QList<TranscriptChange> expected = {{Kind::kept, QStringLiteral("Dear team,")},
                                              {Kind::removed, QStringLiteral("aaa bbb ccc")},
                                              {Kind::removed, QStringLiteral("ddd eee")},
                                              {Kind::added, QStringLiteral("fff")},
                                              {Kind::kept, QStringLiteral("thanks")}};
    EXPECT_EQ(flat, expected);
}

}  // namespace
}  // namespace quillora
