#include "kit/cleanup/term.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

using namespace quillora;

namespace {

QJsonValue parsed(const char* json) { return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().first(); }

TermLearned learnedAt(qint64 msecs, std::optional<QUuid> dictation = std::nullopt) {
    return TermLearned{QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(msecs), "cube and at ease",
                       dictation, false, true};
}

}  // namespace

TEST(TermList, SplitsTypedTextAtLineBreaksAndCommasAndTrimsEachPiece) {
    const QString typed = QString::fromUtf8("Kubernetes, Slack\n\n  Data Lake ,\r\nKhachapuri,,Kubernetes");
    EXPECT_EQ(TermList::terms(typed), (QStringList{"Kubernetes", "Slack", "Data Lake", "Khachapuri", "Kubernetes"}));

    const QString others = QString::fromUtf8("a\u000Bb\u000Cc\u0085d\u2028e\u2029f\rg\u00A0\u3000 ,\th\t");
    EXPECT_EQ(TermList::terms(others), (QStringList{"a", "b", "c", "d", "e", "f", "g", "h"}))
        << "every line break separates, and no-break and ideographic spaces trim";
    EXPECT_EQ(TermList::terms("Data\u00A0Lake"), QStringList{QString::fromUtf8("Data\u00A0Lake")});

    for (const char* empty : {"", "   ", " ,\n, \r\n ,, \t"}) EXPECT_TRUE(TermList::terms(empty).isEmpty()) << empty;
}

TEST(TermList, KeepsLearnedDataOfUnchangedTextsOnceEach) {
    const Term learned("Kubernetes", learnedAt(1000));
    const QList<Term> current{learned, Term("Slack")};

    EXPECT_EQ(TermList::terms("Slack\nKubernetes\nKubernetes\nNew", current),
              (QList<Term>{Term("Slack"), learned, Term("Kubernetes"), Term("New")}))
        << "the second occurrence is a plain term";
    EXPECT_EQ(TermList::terms("kubernetes", current), QList<Term>{Term("kubernetes")}) << "case counts";
    EXPECT_EQ(TermList::terms("", current), QList<Term>{});
}

TEST(TermList, MatchesPrecomposedAndDecomposedAccentsAsTheSameText) {
    const QString decomposed = QString::fromUtf8("Cafe\u0301");
    const QString precomposed = QString::fromUtf8("Caf\u00E9");
    const Term learned(decomposed, learnedAt(5));
    const auto kept = TermList::terms(precomposed, {learned});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first(), learned) << "the kept term is used unchanged, its own spelling included";
}

TEST(TermList, JoinsTermTextsWithLineFeeds) {
    EXPECT_EQ(TermList::text({}), "");
    EXPECT_EQ(TermList::text({Term("a")}), "a");
    EXPECT_EQ(TermList::text({Term("a"), Term("b c", learnedAt(0))}), "a\nb c");
}

TEST(Term, WritesPlainTermsAsStringsAndLearnedOnesAsObjects) {
    const QUuid id("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    EXPECT_EQ(writeJson(Term("Slack").encoded()), "\"Slack\"");
    EXPECT_EQ(writeJson(Term("Slack", learnedAt(1500, id)).encoded()),
              "{\"text\":\"Slack\",\"learned\":{\"at\":1.5,\"heard\":\"cube and at ease\","
              "\"dictation\":\"3F2504E0-4F89-11D3-9A0C-0305E82C3301\",\"fixed\":false,\"isNew\":true}}");
    EXPECT_EQ(writeJson(Term("Slack", learnedAt(-250)).encoded()),
              "{\"text\":\"Slack\",\"learned\":{\"at\":-0.25,\"heard\":\"cube and at ease\",\"fixed\":false,"
              "\"isNew\":true}}")
        << "no dictation, no key";
}

TEST(Term, ReadsBackWhatItWrites) {
    const QUuid id = QUuid::createUuid();
    for (const Term& term : {Term("Slack"), Term("Երևան", learnedAt(789123456789, id)), Term("x", learnedAt(0))}) {
        const auto json = QJsonDocument::fromJson("[" + writeJson(term.encoded()) + "]").array().first();
        EXPECT_EQ(Term::decoded(json), term) << term.text.toStdString();
    }
}

TEST(Term, ReadsLenientlyCostingOnlyWhatIsDamaged) {
    const struct {
        const char* json;
        std::optional<Term> expected;
    } cases[] = {
        {R"("Slack")", Term("Slack")},
        {R"({"text":"Slack"})", Term("Slack")},
        {R"({"text":"Slack","learned":{"at":2,"heard":"slag","fixed":true,"isNew":false}})",
         Term("Slack", TermLearned{learnedAt(2000).at, "slag", std::nullopt, true, false})},
        {R"({"text":"Slack","learned":{"at":2,"heard":"slag","fixed":true,"isNew":false,"dictation":null}})",
         Term("Slack", TermLearned{learnedAt(2000).at, "slag", std::nullopt, true, false})},
        {R"({"text":"Slack","learned":{"at":2,"heard":"slag","fixed":true,"isNew":false,)"
         R"("dictation":"3f2504e0-4f89-11d3-9a0c-0305e82c3301"}})",
         Term("Slack",
              TermLearned{learnedAt(2000).at, "slag", QUuid("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"), true, false})},
        {R"({"text":"Slack","learned":{"at":2,"fixed":true,"isNew":false}})", Term("Slack")},
        {R"({"text":"Slack","learned":{"at":"2","heard":"slag","fixed":true,"isNew":false}})", Term("Slack")},
        {R"({"text":"Slack","learned":{"at":2,"heard":"slag","fixed":1,"isNew":false}})", Term("Slack")},
        {R"({"text":"Slack","learned":{"at":2,"heard":"slag","fixed":true,"isNew":false,"dictation":"nope"}})",
         Term("Slack")},
        {R"({"text":"Slack","learned":5})", Term("Slack")},
        {R"({"learned":{"at":2,"heard":"slag","fixed":true,"isNew":false}})", std::nullopt},
        {R"({"text":7})", std::nullopt},
        {R"(5)", std::nullopt},
        {R"(null)", std::nullopt},
        {R"(["Slack"])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Term::decoded(parsed(c.json)), c.expected) << c.json;
}

TEST(Term, ComparesAndHashesBothFields) {
    const Term plain("Slack");
    const Term learned("Slack", learnedAt(0));
    EXPECT_NE(plain, learned);
    EXPECT_NE(learned, Term("Slack", learnedAt(1)));
    EXPECT_EQ(qHash(learned), qHash(Term("Slack", learnedAt(0))));
    EXPECT_EQ(QSet<Term>({plain, learned, Term("Slack")}).size(), 2);
}
