#include "kit/cleanup/everywhere.h"

#include "foundation/defaults.h"
#include "support/temp_folder.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quillora;

namespace {

TermLearned learned(const char* heard) {
    return TermLearned{QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC), heard,
                       QUuid("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"), false, true};
}

// Every test writes to a file and reads through a second store opened on it, so types survive disk.
class EverywhereVocabulary : public ::testing::Test {
protected:
    Defaults& reopened() {
        m_reopened = std::make_unique<Defaults>(m_path);
        return *m_reopened;
    }

    test::TempFolder m_folder;
    QString m_path = m_folder.filePath("Defaults.json");
    Defaults m_defaults{m_path};
    std::unique_ptr<Defaults> m_reopened;
};

}  // namespace

TEST_F(EverywhereVocabulary, ReadsNothingStoredAsNoTerms) {
    EXPECT_TRUE(Everywhere::storedVocabulary(m_defaults).isEmpty());
    EXPECT_EQ(Everywhere::typedVocabulary(m_defaults), "");
}

TEST_F(EverywhereVocabulary, ReadsAStoredStringAsTypedAndAsPlainTerms) {
    const QString typed = "Kubernetes\nSlack\nData Lake,  Khachapuri ";
    m_defaults.set(Everywhere::vocabularyKey, typed);
    auto& stored = reopened();
    EXPECT_EQ(Everywhere::storedVocabulary(stored),
              (QList<Term>{Term("Kubernetes"), Term("Slack"), Term("Data Lake"), Term("Khachapuri")}));
    EXPECT_EQ(Everywhere::typedVocabulary(stored), typed);
}

TEST_F(EverywhereVocabulary, ReadsStoredDataElementByElement) {
    m_defaults.set(Everywhere::vocabularyKey,
                   QByteArray(R"(["Slack",{"text":"Երևան","learned":{"at":794050200,"heard":"Yerevan",)"
                              R"("dictation":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","fixed":false,"isNew":true}},)"
                              R"({"text":"Data Lake","learned":{"at":1,"fixed":false,"isNew":true}},5])"));
    auto& stored = reopened();
    EXPECT_EQ(Everywhere::storedVocabulary(stored),
              (QList<Term>{Term("Slack"), Term("Երևան", learned("Yerevan")), Term("Data Lake")}));
    EXPECT_EQ(Everywhere::typedVocabulary(stored), "Slack\nԵրևան\nData Lake") << "JSON reads back one term per line";

    for (const QByteArray& damaged : {QByteArray(R"({"text":"Slack"})"), QByteArray("not json"), QByteArray()}) {
        m_defaults.set(Everywhere::vocabularyKey, damaged);
        EXPECT_TRUE(Everywhere::storedVocabulary(reopened()).isEmpty()) << damaged.toStdString();
    }
    m_defaults.set(Everywhere::vocabularyKey, 42);
    EXPECT_TRUE(Everywhere::storedVocabulary(reopened()).isEmpty()) << "a value of another type reads as no text";
}

// A million stored terms, typed or learned, are read as their first ten thousand; the elements read
// keep their commas, brackets and quotes, and one that cannot be read costs only itself.
TEST_F(EverywhereVocabulary, AMillionStoredTermsAreReadUpToTheLimit) {
    QStringList typed;
    QByteArray data =
        R"(["a, \"b\" [c]",{"text":"{d}","learned":{"at":1,"heard":"e","fixed":false,"isNew":true}},{"x":)"
        R"(1},)";
    for (int i = 0; i < 1'000'000; ++i) {
        typed << QStringLiteral("term%1").arg(i);
        data += "\"term" + QByteArray::number(i) + "\"" + (i + 1 < 1'000'000 ? "," : "]");
    }
    m_defaults.set(Everywhere::vocabularyKey, typed.join(u'\n'));
    const auto plain = Everywhere::storedVocabulary(reopened());
    ASSERT_EQ(plain.size(), Everywhere::vocabularyLimit);
    EXPECT_EQ(plain.back(), Term(QStringLiteral("term9999")));

    m_defaults.set(Everywhere::vocabularyKey, data);
    const auto read = Everywhere::storedVocabulary(reopened());
    ASSERT_EQ(read.size(), Everywhere::vocabularyLimit - 1) << "the unreadable element counts toward the limit";
    EXPECT_EQ(read[0], Term(QStringLiteral("a, \"b\" [c]")));
    EXPECT_EQ(read[1].text, QStringLiteral("{d}"));
    EXPECT_TRUE(read[1].learned.has_value());
    EXPECT_EQ(read[2], Term(QStringLiteral("term0")));
    EXPECT_EQ(read.back(), Term(QStringLiteral("term9996")));
}

TEST_F(EverywhereVocabulary, StoresPlainTermsAsTextAndLearnedOnesAsData) {
    Everywhere::setVocabulary(QList<Term>{Term("Slack"), Term("Data Lake")}, m_defaults);
    EXPECT_EQ(reopened().value(Everywhere::vocabularyKey), QVariant(QString("Slack\nData Lake")));

    const QList<Term> terms{Term("Slack"), Term("Երևան", learned("Yerevan"))};
    Everywhere::setVocabulary(terms, m_defaults);
    auto& stored = reopened();
    const auto data = stored.dataValue(Everywhere::vocabularyKey);
    ASSERT_TRUE(data);
    const auto array = QJsonDocument::fromJson(*data).array();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0], QJsonValue("Slack")) << "a plain term is a bare string in the data";
    EXPECT_TRUE(array[1].isObject());
    EXPECT_EQ(Everywhere::storedVocabulary(stored), terms);

    Everywhere::setVocabulary(QList<Term>{}, m_defaults);
    EXPECT_EQ(reopened().value(Everywhere::vocabularyKey), QVariant(QString()));
}

TEST_F(EverywhereVocabulary, SwitchesBetweenTextAndDataAsEditsKeepOrDropLearnedTerms) {
    Everywhere::setVocabulary(QList<Term>{Term("Slack"), Term("Երևան", learned("Yerevan"))}, m_defaults);

    // A new term on a line of its own keeps the learned one, so the vocabulary stays data.
    Everywhere::setVocabulary(QString("Slack\nԵրևան\nKubernetes"), m_defaults);
    auto& kept = reopened();
    EXPECT_TRUE(kept.dataValue(Everywhere::vocabularyKey));
    EXPECT_EQ(Everywhere::storedVocabulary(kept),
              (QList<Term>{Term("Slack"), Term("Երևան", learned("Yerevan")), Term("Kubernetes")}));

    // Deleting the learned term stores the typed text exactly, separators and all.
    const QString typed = "Slack,  Kubernetes\n\n";
    Everywhere::setVocabulary(typed, m_defaults);
    auto& text = reopened();
    EXPECT_EQ(text.value(Everywhere::vocabularyKey), QVariant(typed));
    EXPECT_EQ(Everywhere::typedVocabulary(text), typed);

    // Changing the text of a learned term drops its learned data.
    Everywhere::setVocabulary(QList<Term>{Term("Երևան", learned("Yerevan"))}, m_defaults);
    Everywhere::setVocabulary(QString("Երեվան"), m_defaults);
    EXPECT_EQ(reopened().value(Everywhere::vocabularyKey), QVariant(QString("Երեվան")));
}
