#include "app/intents/intent_service.h"

#include "foundation/uuid_text.h"
#include "intent_bus.h"
#include "scripted_intent_host.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDeadlineTimer>
#include <QHash>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::ScriptedIntentHost;

const QString invalidArgs = QDBusError::errorString(QDBusError::InvalidArgs);

class IntentsOnTheBus : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        static int serial = 0;
        ++serial;
        server = bus.connect(QStringLiteral("intents-server-%1").arg(serial));
        client = bus.connect(QStringLiteral("intents-client-%1").arg(serial));
        ASSERT_TRUE(server.isConnected() && client.isConnected());
        ASSERT_TRUE(server.registerVirtualObject(quilloraObjectPath, &object));
        ASSERT_TRUE(server.registerService(quilloraBusName));
        service = std::make_unique<IntentService>(host, object);
    }
    void TearDown() override {
        service.reset();
        if (server.isConnected()) server.unregisterObject(quilloraObjectPath);
    }

    QDBusMessage call(const QString& method, const QVariantList& arguments = {}) {
        return test::callOnLoop(client, IntentService::interfaceName, method, arguments);
    }
    static void expectError(const QDBusMessage& reply, const QString& name, const QString& text = {}) {
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage) << reply.member().toStdString();
        EXPECT_EQ(reply.errorName(), name) << reply.errorMessage().toStdString();
        if (!text.isEmpty()) {
            EXPECT_EQ(reply.errorMessage(), text);
        }
    }
    static void expectReply(const QDBusMessage& reply) {
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    DictationEntity dictation(const QString& text, int minutesAgo) {
        DictationEntity entity;
        entity.id = QUuid::createUuid();
        entity.text = text;
        entity.date = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        return entity;
    }

    test::PrivateBus bus;
    QDBusConnection server{QString()};
    QDBusConnection client{QString()};
    BusObject object;
    ScriptedIntentHost host;
    std::unique_ptr<IntentService> service;
};

QString packagedDescription(const QString& interface) {
    QFile file(QStringLiteral(QUILLORA_SOURCE_DIR "/packaging/%1.xml").arg(interface));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

TEST_F(IntentsOnTheBus, IntrospectAsThePackagedDescriptionSays) {
    const QDBusMessage reply =
        test::callOnLoop(client, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QString served = reply.arguments().at(0).toString();
    const QStringList packaged =
        test::methodSignatures(packagedDescription(IntentService::interfaceName), IntentService::interfaceName);
    EXPECT_EQ(packaged.size(), 13);
    EXPECT_TRUE(packaged.contains(QStringLiteral("StartDictation(ss)->()")));
    EXPECT_TRUE(packaged.contains(QStringLiteral("Dictations(as)->(aa{sv})")));
    EXPECT_EQ(test::methodSignatures(served, IntentService::interfaceName), packaged);
}

// The annotations of each method of the interface, by method and annotation name.
QHash<QString, QHash<QString, QString>> methodAnnotations(const QString& xml, const QString& interface) {
    QHash<QString, QHash<QString, QString>> found;
    QXmlStreamReader reader(xml);
    bool inside = false;
    QString method;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("interface"))
            inside = reader.attributes().value(QLatin1String("name")) == interface;
        if (!inside || !reader.isStartElement()) continue;
        if (reader.name() == QLatin1String("method"))
            method = reader.attributes().value(QLatin1String("name")).toString();
        if (reader.name() == QLatin1String("annotation"))
            found[method].insert(reader.attributes().value(QLatin1String("name")).toString(),
                                 reader.attributes().value(QLatin1String("value")).toString());
    }
    return found;
}

TEST_F(IntentsOnTheBus, EachIntentShowsItsTitleAndItsShortcutsTheirPhrases) {
    const QDBusMessage reply =
        test::callOnLoop(client, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const auto annotations = methodAnnotations(reply.arguments().at(0).toString(), IntentService::interfaceName);
    const QString prefix = QStringLiteral("app.travun.quillora.Quillora.Intent.");
    const struct {
        const char* method;
        const char* title;
        const char* shortTitle;
        const char* phrases;
    } intents[] = {
        {"StartDictation", "Start Dictation", "Start Dictation", "Start dictation with Quillora;Dictate with Quillora"},
        {"StopDictation", "Stop Dictation", "Stop Dictation", "Stop dictation with Quillora;Stop Quillora"},
        {"CancelDictation", "Cancel Dictation", nullptr, nullptr},
        {"GetLastDictation", "Get Last Dictation", "Last Dictation",
         "Get my last dictation from Quillora;Last Quillora dictation"},
        {"FindDictations", "Find Dictations", nullptr, nullptr},
        {"CleanUpText", "Clean Up Text", nullptr, nullptr},
    };
    for (const auto& intent : intents) {
        const auto of = annotations.value(QString::fromLatin1(intent.method));
        EXPECT_EQ(of.value(prefix + QStringLiteral("Title")), QString::fromUtf8(intent.title)) << intent.method;
        EXPECT_EQ(of.value(prefix + QStringLiteral("ShortTitle")), QString::fromUtf8(intent.shortTitle))
            << intent.method;
        EXPECT_EQ(of.value(prefix + QStringLiteral("Phrases")), QString::fromUtf8(intent.phrases)) << intent.method;
    }
    // The queries are no intents of their own.
    for (const char* query : {"Dictations", "SearchDictations", "Contexts", "Languages"})
        EXPECT_FALSE(annotations.value(QString::fromLatin1(query)).contains(prefix + QStringLiteral("Title"))) << query;
}

TEST_F(IntentsOnTheBus, RefusesInputsTooLargeToHandleBeforeAnyWorkStarts) {
    const QString longestText(IntentService::maximumTextLength, u'a');
    const QString longestSearch(IntentService::maximumSearchLength, u'a');
    QStringList mostIDs;
    for (qsizetype i = 0; i < IntentService::maximumIDs; ++i) mostIDs << uuidText(QUuid::createUuid());
    const QStringList tooManyIDs = mostIDs + QStringList{uuidText(QUuid::createUuid())};
    const QStringList tooManyCodes(IntentService::maximumIDs + 1, QStringLiteral("de"));
    const struct {
        const char* method;
        QVariantList arguments;
    } refused[] = {
        {"CleanUpText", {longestText + u'a', QString()}},
        {"FindDictations", {longestSearch + u'a', 10}},
        {"SearchDictations", {longestSearch + u'a'}},
        {"Dictations", {tooManyIDs}},
        {"Contexts", {tooManyIDs}},
        {"Languages", {tooManyCodes}},
    };
    for (const auto& call : refused)
        expectError(this->call(QString::fromLatin1(call.method), call.arguments), invalidArgs);
    EXPECT_TRUE(host.cleanUps.isEmpty());
    EXPECT_TRUE(host.searches.isEmpty());
    expectError(call(QStringLiteral("CleanUpText"), {longestText + u'a', QString()}), invalidArgs,
                QStringLiteral("The text must be at most 100000 characters, not 100001"));

    // The largest of each still goes through.
    expectReply(call(QStringLiteral("CleanUpText"), {longestText, QString()}));
    expectReply(call(QStringLiteral("FindDictations"), {longestSearch, 10}));
    expectReply(call(QStringLiteral("SearchDictations"), {longestSearch}));
    expectReply(call(QStringLiteral("Dictations"), {mostIDs}));
    expectReply(call(QStringLiteral("Contexts"), {mostIDs}));
    expectReply(call(QStringLiteral("Languages"), {QStringList(IntentService::maximumIDs, QStringLiteral("de"))}));
    ASSERT_EQ(host.cleanUps.size(), 1);
    EXPECT_EQ(host.cleanUps[0].first.size(), IntentService::maximumTextLength);
    EXPECT_EQ(host.searches.size(), 2);
}

TEST_F(IntentsOnTheBus, StartDictationTakesEmptyTextsForNoneAndRefusesMalformedOnes) {
    const Context email = test::makeContext(Context::Group::writing, QStringLiteral("Email"));
    host.contexts = {email};

    expectReply(call(QStringLiteral("StartDictation"), {QString(), QString()}));
    expectReply(call(QStringLiteral("StartDictation"), {uuidText(email.id), QStringLiteral("de")}));
    // Lower case and braces are ids too.
    expectReply(call(QStringLiteral("StartDictation"), {email.id.toString().toLower(), QString()}));
    ASSERT_EQ(host.presses.size(), 3);
    EXPECT_EQ(host.presses[0], (ScriptedIntentHost::Press{std::nullopt, std::nullopt}));
    EXPECT_EQ(host.presses[1].language, Language::german);
    EXPECT_EQ(host.presses[1].choices->writing, ContextChoice::context(email.id));
    EXPECT_EQ(host.presses[2].choices->writing, ContextChoice::context(email.id));

    expectError(call(QStringLiteral("StartDictation"), {QStringLiteral("Email"), QString()}), invalidArgs);
    expectError(call(QStringLiteral("StartDictation"), {QString(), QStringLiteral("xx")}), invalidArgs);
    expectError(call(QStringLiteral("StartDictation"), {QString(), QStringLiteral("DE")}), invalidArgs);
    expectError(call(QStringLiteral("StartDictation"), {QString()}), invalidArgs);
    expectError(call(QStringLiteral("StartDictation"), {1, 2}), invalidArgs);
    EXPECT_EQ(host.presses.size(), 3);
}

TEST_F(IntentsOnTheBus, StartDictationFailuresAreNamedErrorsWithTheUsersSentence) {
    expectError(call(QStringLiteral("StartDictation"), {uuidText(QUuid::createUuid()), QString()}),
                IntentService::noSuchContextError, QStringLiteral("That context no longer exists."));
    host.busy = true;
    expectError(call(QStringLiteral("StartDictation"), {QString(), QString()}), IntentService::busyError,
                QStringLiteral("Quillora is already dictating."));
    host.readiness.model = Readiness::Model::preparing(0.3);
    expectError(call(QStringLiteral("StartDictation"), {QString(), QString()}), IntentService::notReadyError,
                QStringLiteral("Quillora isn’t ready: Preparing the speech model."));
    host.busy = false;
    host.readiness.model = Readiness::Model::ready();
    host.acceptsPress = false;
    expectError(call(QStringLiteral("StartDictation"), {QString(), QString()}), IntentService::busyError);
    EXPECT_EQ(host.presses.size(), 1);
}

TEST_F(IntentsOnTheBus, StopAndCancelAlwaysSucceed) {
    expectReply(call(QStringLiteral("StopDictation")));
    expectReply(call(QStringLiteral("CancelDictation")));
    expectReply(call(QStringLiteral("StopDictation")));
    EXPECT_EQ(host.calls, (QStringList{"stop", "cancel", "stop"}));
    expectError(call(QStringLiteral("StopDictation"), {QString()}), invalidArgs);
}

TEST_F(IntentsOnTheBus, GetLastDictationReadsTheVersionByItsStoredValue) {
    host.latest = QStringLiteral("Hello there.");
    QDBusMessage reply = call(QStringLiteral("GetLastDictation"), {QString()});
    expectReply(reply);
    EXPECT_EQ(reply.arguments().value(0).toString(), QStringLiteral("Hello there."));
    expectReply(call(QStringLiteral("GetLastDictation"), {QStringLiteral("cleaned")}));
    expectReply(call(QStringLiteral("GetLastDictation"), {QStringLiteral("original")}));
    EXPECT_EQ(host.latestAsked, (QList<bool>{false, false, true}));

    expectError(call(QStringLiteral("GetLastDictation"), {QStringLiteral("Original")}), invalidArgs);
    host.latest = std::optional<QString>();
    expectError(call(QStringLiteral("GetLastDictation"), {QString()}), IntentService::noDictationError,
                QStringLiteral("There is no dictation yet."));
    host.latest = std::unexpected(HistoryError::unavailable());
    expectError(call(QStringLiteral("GetLastDictation"), {QString()}), QDBusError::errorString(QDBusError::Failed),
                HistoryError::unavailable().errorDescription());
}

TEST_F(IntentsOnTheBus, FindDictationsTakesALimitFromOneToAHundred) {
    for (int i = 0; i < 120; ++i) host.history.append(dictation(QStringLiteral("note %1").arg(i), i));

    const QList<QVariantMap> ten = test::entityList(call(QStringLiteral("FindDictations"), {QString(), 10}));
    ASSERT_EQ(ten.size(), 10);
    EXPECT_EQ(ten[0].value(QStringLiteral("text")).toString(), QStringLiteral("note 0"));
    EXPECT_EQ(ten[9].value(QStringLiteral("text")).toString(), QStringLiteral("note 9"));
    EXPECT_EQ(test::entityList(call(QStringLiteral("FindDictations"), {QStringLiteral("note 1"), 100})).size(), 31);
    EXPECT_EQ(test::entityList(call(QStringLiteral("FindDictations"), {QString(), 100})).size(), 100);
    EXPECT_EQ(test::entityList(call(QStringLiteral("FindDictations"), {QString(), 1})).size(), 1);

    for (const int limit : {0, -1, 101})
        expectError(call(QStringLiteral("FindDictations"), {QString(), limit}), invalidArgs);
    expectError(call(QStringLiteral("FindDictations"), {QString(), QStringLiteral("10")}), invalidArgs);
    EXPECT_EQ(host.searches.size(), 4);

    host.historyError = HistoryError::damaged(QStringLiteral("not a database"));
    expectError(call(QStringLiteral("FindDictations"), {QString(), 10}), QDBusError::errorString(QDBusError::Failed),
                HistoryError::damaged(QStringLiteral("not a database")).errorDescription());
}

TEST_F(IntentsOnTheBus, DictationsAreDictionariesOfTheirDisplayedProperties) {
    DictationEntity full = dictation(QStringLiteral("\nHello\nWorld"), 0);
    full.date = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 30, 250), Qt::UTC);
    full.app = QStringLiteral("Mail");
    full.language = QStringLiteral("German");
    full.project = QStringLiteral("Quillora");
    const DictationEntity bare = dictation(QString(), 1);
    host.history = {full, bare};

    const QList<QVariantMap> found =
        test::entityList(call(QStringLiteral("Dictations"), {QStringList{uuidText(bare.id), uuidText(full.id)}}));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[1], (QVariantMap{{"id", uuidText(full.id)},
                                     {"title", "Hello"},
                                     {"subtitle", full.subtitle()},
                                     {"text", "\nHello\nWorld"},
                                     {"date", "2025-03-07T14:05:30.250Z"},
                                     {"app", "Mail"},
                                     {"language", "German"},
                                     {"project", "Quillora"}}));
    EXPECT_EQ(found[0].value("title").toString(), QStringLiteral("No text"));
    EXPECT_EQ(QStringList(found[0].keys()), (QStringList{"date", "id", "subtitle", "text", "title"}));

    expectError(call(QStringLiteral("Dictations"), {QStringList{uuidText(full.id), QStringLiteral("1234")}}),
                invalidArgs);
    host.historyError = HistoryError::unavailable();
    expectError(call(QStringLiteral("Dictations"), {QStringList{uuidText(full.id)}}),
                QDBusError::errorString(QDBusError::Failed));
}

TEST_F(IntentsOnTheBus, DictationQueriesSearchTwentyFiveAndSuggestTen) {
    for (int i = 0; i < 40; ++i) host.history.append(dictation(QStringLiteral("item %1").arg(i), i));
    EXPECT_EQ(test::entityList(call(QStringLiteral("SearchDictations"), {QStringLiteral("item")})).size(), 25);
    EXPECT_EQ(test::entityList(call(QStringLiteral("SuggestedDictations"))).size(), 10);
    EXPECT_EQ(host.searches, (QList<ScriptedIntentHost::Search>{{QStringLiteral("item"), 25}, {QString(), 10}}));
}

TEST_F(IntentsOnTheBus, ContextQueriesResolveChoosableContextsOnly) {
    const Context email = test::makeContext(Context::Group::writing, QStringLiteral("Email"));
    const Context project = test::makeContext(Context::Group::project, QStringLiteral("Quillora"));
    const Context chat = test::makeContext(Context::Group::chat, QStringLiteral("Team"));
    host.contexts = {email, project};

    const QList<QVariantMap> found = test::entityList(
        call(QStringLiteral("Contexts"), {QStringList{uuidText(chat.id), uuidText(project.id), uuidText(email.id)}}));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0], (QVariantMap{{"id", uuidText(email.id)},
                                     {"title", "Email"},
                                     {"subtitle", "Writing Style"},
                                     {"name", "Email"},
                                     {"group", "Writing Style"}}));
    EXPECT_EQ(found[1].value("group").toString(), QStringLiteral("Project"));
    EXPECT_EQ(test::entityList(call(QStringLiteral("SuggestedContexts"))), found);
    expectError(call(QStringLiteral("Contexts"), {QStringList{QStringLiteral("Email")}}), invalidArgs);
}

TEST_F(IntentsOnTheBus, LanguageQueriesGiveCodesAndNames) {
    host.languages = {Language::german, Language::english};
    const QList<QVariantMap> found = test::entityList(call(QStringLiteral("Languages"), {QStringList{"xx", "de"}}));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0], (QVariantMap{{"id", "de"}, {"title", Language::german.name(QLocale())}}));

    const QList<QVariantMap> suggested = test::entityList(call(QStringLiteral("SuggestedLanguages")));
    ASSERT_EQ(suggested.size(), Language::supported().size());
    EXPECT_EQ(suggested[0].value("id").toString(), QStringLiteral("de"));
    EXPECT_EQ(suggested[1].value("id").toString(), QStringLiteral("en"));
}

TEST_F(IntentsOnTheBus, CleanUpTextAnswersWhenTheCleanupEnds) {
    const QUuid context = QUuid::createUuid();
    const QDBusMessage reply =
        call(QStringLiteral("CleanUpText"), {QStringLiteral("  so um hello  "), uuidText(context)});
    expectReply(reply);
    EXPECT_EQ(reply.arguments().value(0).toString(), QStringLiteral("so um hello"));
    expectReply(call(QStringLiteral("CleanUpText"), {QStringLiteral("x"), QString()}));
    ASSERT_EQ(host.cleanUps.size(), 2);
    // An id that names no stored context still reaches the cleanup, which uses the global settings.
    EXPECT_EQ(host.cleanUps[0].second, context);
    EXPECT_EQ(host.cleanUps[1].second, std::nullopt);
    expectError(call(QStringLiteral("CleanUpText"), {QStringLiteral("x"), QStringLiteral("Email")}), invalidArgs);
}

TEST_F(IntentsOnTheBus, ACleanupOutlivingTheServiceStillAnswers) {
    QDBusMessage message = QDBusMessage::createMethodCall(quilloraBusName, quilloraObjectPath,
                                                          IntentService::interfaceName, QStringLiteral("CleanUpText"));
    message.setArguments({QStringLiteral(" late "), QString()});
    QDBusPendingCall pending = client.asyncCall(message, 10000);
    // The call reaches the service, then the service goes before the cleanup ends.
    QDeadlineTimer deadline(std::chrono::seconds(10));
    while (host.cleanUps.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(host.cleanUps.size(), 1);
    service.reset();
    QDBusPendingCallWatcher watcher(pending);
    if (!pending.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    EXPECT_EQ(pending.reply().arguments().value(0).toString(), QStringLiteral("late"));
}

TEST_F(IntentsOnTheBus, AnswersCallsThatNameNoInterfaceAndRefusesUnknownMethods) {
    expectReply(test::callOnLoop(client, QString(), QStringLiteral("StopDictation")));
    EXPECT_EQ(host.stops, 1);
    expectError(call(QStringLiteral("Dictate")), QDBusError::errorString(QDBusError::UnknownMethod));
    service.reset();
    expectError(test::callOnLoop(client, IntentService::interfaceName, QStringLiteral("StopDictation")),
                QDBusError::errorString(QDBusError::UnknownInterface));
    EXPECT_EQ(host.stops, 1);
}

}  // namespace
}  // namespace quillora
