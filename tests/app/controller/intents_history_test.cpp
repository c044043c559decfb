#include "intents_fixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace quillora {
namespace {

using IntentHistory = test::IntentsFixture;

TEST_F(IntentHistory, TheLatestDictationGivesTheVersionAskedForOrItsTranscript) {
    auto& app = make();
    EXPECT_EQ(app.intents().latestDictation(false).value(), std::optional<QString>()) << "an empty history";

    add(HistoryKind::dictation, DictationStatus::pasteSent, QStringLiteral("um older words"), 30,
        QStringLiteral("Older words."));
    // Newer, but without text to give: a failure and an imported recording.
    add(HistoryKind::dictation, DictationStatus::failed, QStringLiteral("failed"), 1);
    add(HistoryKind::recording, DictationStatus::transcribed, QStringLiteral("a recording"), 1);
    EXPECT_EQ(app.intents().latestDictation(true).value(), std::optional<QString>(QStringLiteral("um older words")));
    EXPECT_EQ(app.intents().latestDictation(false).value(), std::optional<QString>(QStringLiteral("Older words.")));

    // Cleanup changed nothing: both versions are the transcript.
    add(HistoryKind::dictation, DictationStatus::copied, QStringLiteral("Plain words."), 5);
    EXPECT_EQ(app.intents().latestDictation(true).value(), std::optional<QString>(QStringLiteral("Plain words.")));
    EXPECT_EQ(app.intents().latestDictation(false).value(), std::optional<QString>(QStringLiteral("Plain words.")));
}

TEST_F(IntentHistory, DictationsAreTheNewestWithTextThatMatchAtMostTheLimit) {
    auto& app = make();
    for (int i = 0; i < 12; ++i)
        add(HistoryKind::dictation, DictationStatus::pasteSent, QStringLiteral("note %1").arg(i), 100 - i);
    for (const DictationStatus status :
         {DictationStatus::failed, DictationStatus::interrupted, DictationStatus::noSpeech, DictationStatus::cancelled})
        add(HistoryKind::dictation, status, QStringLiteral("note without text"), 0);
    add(HistoryKind::recording, DictationStatus::transcribed, QStringLiteral("note recorded"), 0);
    add(HistoryKind::dictation, DictationStatus::recognized, QStringLiteral("Grüße an Zoë"), 200);

    const auto ten = app.intents().dictations(QString(), 10);
    ASSERT_TRUE(ten);
    ASSERT_EQ(ten->size(), 10);
    EXPECT_EQ(ten->front().text, QStringLiteral("note 11"));
    EXPECT_EQ(ten->back().text, QStringLiteral("note 2")) << "newest first";

    struct Case {
        QString search;
        int limit;
        QStringList texts;
    };
    const QList<Case> cases{
        {QStringLiteral("NOTE 1"),
         100,
         {QStringLiteral("note 11"), QStringLiteral("note 10"), QStringLiteral("note 1")}},
        {QStringLiteral("note"), 0, {QStringLiteral("note 11")}},
        {QStringLiteral("note"), -5, {QStringLiteral("note 11")}},
        {QStringLiteral("zoe"), 10, {QStringLiteral("Grüße an Zoë")}},
        // Search text is text, never a pattern or a statement.
        {QStringLiteral("%"), 10, {}},
        {QStringLiteral("note_1"), 10, {}},
        {QStringLiteral("' OR 1=1 --"), 10, {}},
        {QStringLiteral("\"); DROP TABLE entries; --"), 10, {}},
        {QStringLiteral("../../etc/passwd"), 10, {}},
        {QString(5000, QLatin1Char('n')), 10, {}},
        {QStringLiteral("note\u0000\u0007\u202E"), 10, {}},
    };
    for (const Case& c : cases) {
        const auto found = app.intents().dictations(c.search, c.limit);
        ASSERT_TRUE(found) << c.search.left(40).toStdString();
        QStringList texts;
        for (const DictationEntity& entity : *found) texts << entity.text;
        EXPECT_EQ(texts, c.texts) << c.search.left(40).toStdString() << " limit " << c.limit;
    }
    EXPECT_EQ(app.intents().dictations(QString(), 100)->size(), 13) << "the store is untouched";
}

TEST_F(IntentHistory, ADictationByIdIsAnyEntryOfAnyKindAndStatus) {
    auto& app = make();
    const auto pasted = add(HistoryKind::dictation, DictationStatus::pasteSent, QStringLiteral("pasted"));
    const auto failed = add(HistoryKind::dictation, DictationStatus::failed, QStringLiteral(""));
    const auto recording = add(HistoryKind::recording, DictationStatus::queued, QStringLiteral(""));
    pasted->setApp(QStringLiteral("Editor"));
    pasted->setProject(QStringLiteral("Quillora"));
    pasted->setLanguage(QStringLiteral("de"));
    ASSERT_TRUE(app.historyModel().store()->save());

    const auto found = app.intents().dictation(pasted->id());
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->id, pasted->id());
    EXPECT_EQ((*found)->text, QStringLiteral("pasted"));
    EXPECT_EQ((*found)->app, std::optional<QString>(QStringLiteral("Editor")));
    EXPECT_EQ((*found)->project, std::optional<QString>(QStringLiteral("Quillora")));
    EXPECT_EQ((*found)->language, std::optional<QString>(Language::german.name(QLocale())));
    for (const auto& entry : {failed, recording}) {
        const auto other = app.intents().dictation(entry->id());
        ASSERT_TRUE(other && *other);
        EXPECT_EQ((*other)->title(), QStringLiteral("No text"));
    }
    EXPECT_EQ(app.intents().dictation(QUuid::createUuid()).value(), std::optional<DictationEntity>());
    EXPECT_EQ(app.intents().dictation(QUuid()).value(), std::optional<DictationEntity>());
}

TEST_F(IntentHistory, WithoutAStoreThereIsNothingToGive) {
    const QString root = folder.filePath(QStringLiteral("blocked"));
    QDir().mkpath(root + QStringLiteral("/History.store/inside"));
    auto& app = make(root);
    ASSERT_FALSE(app.historyModel().store());
    EXPECT_EQ(app.intents().latestDictation(true).value(), std::optional<QString>());
    EXPECT_EQ(app.intents().dictations(QStringLiteral("x"), 10).value(), QList<DictationEntity>());
    EXPECT_EQ(app.intents().dictation(QUuid::createUuid()).value(), std::optional<DictationEntity>());
}

TEST_F(IntentHistory, AStoreThatCannotBeReadFailsEveryReadWithItsError) {
    auto& app = make();
    const auto entry = add(HistoryKind::dictation, DictationStatus::pasteSent, QStringLiteral("kept"));
    {
        // Another writer breaks the store under the open one.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("breaker"));
        db.setDatabaseName(folder.filePath(QStringLiteral("root/History.store")));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")));
        QStringList tables;
        while (query.next()) tables << query.value(0).toString();
        for (const QString& table : tables) ASSERT_TRUE(query.exec(QStringLiteral("DROP TABLE \"%1\"").arg(table)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("breaker"));
    EXPECT_FALSE(app.intents().latestDictation(false));
    EXPECT_FALSE(app.intents().dictations(QString(), 10));
    EXPECT_FALSE(app.intents().dictation(entry->id()));
}

}  // namespace
}  // namespace quillora
