#include "app/intents/intent_entities.h"

#include "app/intents/intent_queries.h"
#include "kit/history/history_entry.h"
#include "scripted_intent_host.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::ScriptedIntentHost;

DictationEntity withText(const QString& text) {
    DictationEntity entity;
    entity.text = text;
    return entity;
}

TEST(DictationEntityTitle, IsTheFirstNonEmptyLineCutToEightyCharacters) {
    const QString family = QStringLiteral("👨‍👩‍👧");
    const struct {
        QString text;
        QString title;
    } cases[] = {
        {QStringLiteral("\n\nHello"), QStringLiteral("Hello")},
        {QStringLiteral("\r\n\r\nHello\r\nWorld"), QStringLiteral("Hello")},
        {QStringLiteral("\u2029\u0085\u000b\u000cHello\u2028World"), QStringLiteral("Hello")},
        {QString(), QStringLiteral("No text")},
        {QStringLiteral("\n\r\n\u2028"), QStringLiteral("No text")},
        {QStringLiteral("  \nHello"), QStringLiteral("  ")},
        {QString(200, u'a'), QString(80, u'a')},
        // Characters as the user sees them: a family emoji is one, however many code units.
        {family.repeated(90), family.repeated(80)},
        {QStringLiteral("e\u0301").repeated(81), QStringLiteral("e\u0301").repeated(80)},
    };
    for (const auto& c : cases) EXPECT_EQ(withText(c.text).title(), c.title) << c.text.toStdString();
}

TEST(DictationEntityFields, ComeFromTheHistoryEntry) {
    const QUuid id = QUuid::createUuid();
    const QDateTime at = QDateTime(QDate(2025, 3, 7), QTime(14, 5), Qt::UTC);
    HistoryEntry entry(id, at, 3.5, QStringLiteral("Hallo Welt"), QStringLiteral("pasteSent"), QString());
    entry.setApp(QStringLiteral("Mail"));
    entry.setLanguage(QStringLiteral("de"));

    const DictationEntity entity(entry, QLocale(QLocale::English));
    EXPECT_EQ(entity.id, id);
    EXPECT_EQ(entity.text, QStringLiteral("Hallo Welt"));
    EXPECT_EQ(entity.date, at);
    EXPECT_EQ(entity.app, QStringLiteral("Mail"));
    EXPECT_EQ(entity.language, QStringLiteral("German"));
    EXPECT_EQ(entity.project, std::nullopt);
    EXPECT_EQ(DictationEntity(entry, QLocale(QLocale::French)).language, QStringLiteral("allemand"));

    HistoryEntry bare(id, at, 1, QString(), QStringLiteral("pasteSent"), QString());
    EXPECT_EQ(DictationEntity(bare).language, std::nullopt);
    EXPECT_EQ(DictationEntity(bare).app, std::nullopt);
}

TEST(DictationEntitySubtitle, IsTheAbbreviatedDateAndShortTime) {
    const DictationEntity entity = withText(QStringLiteral("x"));
    DictationEntity dated = entity;
    dated.date = QDateTime(QDate(2025, 3, 7), QTime(14, 5), Qt::LocalTime);
    const QString subtitle = dated.subtitle(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(subtitle.startsWith(QStringLiteral("Mar 7, 2025"))) << subtitle.toStdString();
    EXPECT_TRUE(subtitle.endsWith(QStringLiteral("2:05\u202fPM")) || subtitle.endsWith(QStringLiteral("2:05 PM")))
        << subtitle.toStdString();
    EXPECT_TRUE(dated.subtitle(QLocale(QLocale::German, QLocale::Germany)).contains(QStringLiteral("14:05")));
}

TEST(ContextEntityGroup, IsTheGroupsName) {
    EXPECT_EQ(ContextEntity(test::makeContext(Context::Group::writing, QStringLiteral("Email"))).subtitle(),
              QStringLiteral("Writing Style"));
    EXPECT_EQ(ContextEntity(test::makeContext(Context::Group::project, QStringLiteral("Q"))).group,
              QStringLiteral("Project"));
    EXPECT_EQ(ContextEntity(test::makeContext(Context::Group::chat, QStringLiteral("T"))).group,
              QStringLiteral("Chat"));
}

TEST(TranscriptVersionValues, ReadBackAndRefuseOthers) {
    for (const auto version : {TranscriptVersion::cleaned, TranscriptVersion::original})
        EXPECT_EQ(transcriptVersionFromRaw(rawValue(version)), version);
    EXPECT_EQ(rawValue(TranscriptVersion::original), QStringLiteral("original"));
    EXPECT_EQ(transcriptVersionFromRaw(QStringLiteral("Original")), std::nullopt);
    EXPECT_EQ(transcriptVersionFromRaw(QString()), std::nullopt);
}

TEST(IntentQueries, ResolveContextsInTheChoosableOrder) {
    ScriptedIntentHost host;
    const Context a = test::makeContext(Context::Group::writing, QStringLiteral("A"));
    const Context b = test::makeContext(Context::Group::project, QStringLiteral("B"));
    const Context chat = test::makeContext(Context::Group::chat, QStringLiteral("C"));
    host.contexts = {a, b};
    const QList<ContextEntity> found = ContextQuery::entities(host, {chat.id, b.id, QUuid::createUuid(), a.id});
    EXPECT_EQ(found, (QList<ContextEntity>{ContextEntity(a), ContextEntity(b)}));
    EXPECT_EQ(ContextQuery::suggested(host), found);
}

TEST(IntentQueries, ResolveLanguagesInTheSupportedOrderAndDropUnknownCodes) {
    const QList<LanguageEntity> found =
        LanguageQuery::entities({QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("xx")});
    const qsizetype en = Language::supported().indexOf(Language::english);
    const qsizetype de = Language::supported().indexOf(Language::german);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].language, en < de ? Language::english : Language::german);
    EXPECT_EQ(found[1].language, en < de ? Language::german : Language::english);
    EXPECT_EQ(found[0].id, found[0].language.code);
}

TEST(IntentQueries, SuggestTheUsersLanguagesFirstWithoutRepeatingThem) {
    ScriptedIntentHost host;
    host.languages = {Language::german, Language::english};
    const QList<LanguageEntity> suggested = LanguageQuery::suggested(host);
    ASSERT_EQ(suggested.size(), Language::supported().size());
    EXPECT_EQ(suggested[0].language, Language::german);
    EXPECT_EQ(suggested[1].language, Language::english);
    QList<Language> rest;
    for (const Language& language : Language::supported())
        if (language != Language::german && language != Language::english) rest.append(language);
    for (qsizetype i = 0; i < rest.size(); ++i) EXPECT_EQ(suggested[i + 2].language, rest[i]);
}

TEST(IntentQueries, ResolveDictationsInTheAskedOrderLeavingOutMissingOnes) {
    ScriptedIntentHost host;
    DictationEntity first = withText(QStringLiteral("one"));
    first.id = QUuid::createUuid();
    DictationEntity second = withText(QStringLiteral("two"));
    second.id = QUuid::createUuid();
    host.history = {first, second};
    const auto found = DictationQuery::entities(host, {second.id, QUuid::createUuid(), first.id});
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (QList<DictationEntity>{second, first}));

    host.historyError = HistoryError::unavailable();
    EXPECT_FALSE(DictationQuery::entities(host, {first.id}));
    host.historyError.reset();

    ASSERT_TRUE(DictationQuery::search(host, QStringLiteral("two")));
    ASSERT_TRUE(DictationQuery::suggested(host));
    EXPECT_EQ(host.searches, (QList<ScriptedIntentHost::Search>{{QStringLiteral("two"), 25}, {QString(), 10}}));
}

}  // namespace
}  // namespace quillora
