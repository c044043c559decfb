#include "../intents/intent_bus.h"
#include "app/intents/intent_service.h"
#include "app/models/everywhere_settings.h"
#include "foundation/diagnostics.h"
#include "foundation/uuid_text.h"
#include "intents_fixture.h"
#include "support/log_capture.h"

#include <QDBusError>

#include <climits>

namespace quillora {
namespace {

const QString invalidArgs = QDBusError::errorString(QDBusError::InvalidArgs);

// The real controller serving the intents on a private bus, as a launcher or script calls them.
class IntentBus : public test::IntentsFixture {
protected:
    void SetUp() override {
        IntentsFixture::SetUp();
        ASSERT_TRUE(bus.isRunning());
        static int serial = 0;
        ++serial;
        server = bus.connect(QStringLiteral("controller-server-%1").arg(serial));
        client = bus.connect(QStringLiteral("controller-client-%1").arg(serial));
        ASSERT_TRUE(server.isConnected() && client.isConnected());
        ASSERT_TRUE(server.registerVirtualObject(quilloraObjectPath, &object));
        ASSERT_TRUE(server.registerService(quilloraBusName));
        service = std::make_unique<IntentService>(make().intents(), object);
    }
    void TearDown() override {
        service.reset();
        if (server.isConnected()) server.unregisterObject(quilloraObjectPath);
        IntentsFixture::TearDown();
    }

    QDBusMessage call(const QString& method, const QVariantList& arguments = {}) {
        return test::callOnLoop(client, IntentService::interfaceName, method, arguments);
    }
    [[nodiscard]] int entries() const {
        return controller->historyModel().store()->count(HistoryFilter{}).value_or(-1);
    }

    test::PrivateBus bus;
    QDBusConnection server{QString()};
    QDBusConnection client{QString()};
    BusObject object;
    std::unique_ptr<IntentService> service;
};

TEST_F(IntentBus, TheIntentsReadAndRefuseAsTheControllerDoes) {
    const auto older = add(HistoryKind::dictation, DictationStatus::pasteSent, QStringLiteral("um first"), 10,
                           QStringLiteral("First."));
    add(HistoryKind::dictation, DictationStatus::copyRequired, QStringLiteral("Second."), 5);
    add(HistoryKind::recording, DictationStatus::transcribed, QStringLiteral("A recording."), 1);

    desktop.microphone = false;
    controller->setupCommands().refreshPermissions();
    const QDBusMessage refused = call(QStringLiteral("StartDictation"), {QString(), QString()});
    EXPECT_EQ(refused.errorName(), IntentService::notReadyError);
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("Quillora isn\u2019t ready: Allow the microphone."));

    const QList<QVariantMap> found = test::entityList(call(QStringLiteral("FindDictations"), {QString(), 10}));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].value(QStringLiteral("title")).toString(), QStringLiteral("Second."));
    EXPECT_EQ(found[1].value(QStringLiteral("text")).toString(), QStringLiteral("First."));
    EXPECT_EQ(call(QStringLiteral("GetLastDictation"), {QStringLiteral("original")}).arguments().value(0).toString(),
              QStringLiteral("Second."));
    const QList<QVariantMap> byID = test::entityList(
        call(QStringLiteral("Dictations"), {QStringList{uuidText(QUuid::createUuid()), uuidText(older->id())}}));
    ASSERT_EQ(byID.size(), 1);
    EXPECT_EQ(byID[0].value(QStringLiteral("id")).toString(), uuidText(older->id()));

    controller->everywhere().setCleanup(CleanupStrategy::off);
    const QDBusMessage cleaned = call(QStringLiteral("CleanUpText"), {QStringLiteral("Uh, keep this."), QString()});
    ASSERT_EQ(cleaned.type(), QDBusMessage::ReplyMessage) << cleaned.errorMessage().toStdString();
    EXPECT_EQ(cleaned.arguments().value(0).toString(), QStringLiteral("Uh, keep this."));
}

// What a hostile client sends is refused or answered as text; it never starts, changes or breaks
// anything.
TEST_F(IntentBus, HostileArgumentsAreRefusedOrInertAndNeverAct) {
    const auto kept = add(HistoryKind::dictation, DictationStatus::pasteSent, QStringLiteral("Kept words."));
    const Context chat = addContext(Context::Group::chat, QStringLiteral("Team chat"));
    const QString huge(1 << 20, QLatin1Char('x'));
    const QString controls = QStringLiteral("\u0001\u0007\u001B[2J\u202E\u200B\r\n");
    QStringList thousands;
    for (int i = 0; i < 5000; ++i) thousands << uuidText(QUuid::createUuid());
    thousands << uuidText(kept->id());
    // As many ids as one call may name, the kept one last.
    QStringList aThousand = thousands.mid(0, IntentService::maximumIDs - 1);
    aThousand << uuidText(kept->id());

    struct Case {
        const char* what;
        QString method;
        QVariantList arguments;
        // The error's name; empty for a reply.
        QString error;
    };
    const QString failed = QDBusError::errorString(QDBusError::UnknownMethod);
    const QList<Case> cases{
        {"not an id", "StartDictation", {QStringLiteral("Email"), QString()}, invalidArgs},
        {"the nil id",
         "StartDictation",
         {QStringLiteral("00000000-0000-0000-0000-000000000000"), QString()},
         invalidArgs},
        {"an id and more",
         "StartDictation",
         {uuidText(chat.id) + QStringLiteral("; rm -rf ~"), QString()},
         invalidArgs},
        {"an id in odd braces", "StartDictation", {QStringLiteral("{") + uuidText(chat.id), QString()}, invalidArgs},
        {"ids and more", "Dictations", {QStringList{uuidText(kept->id()) + QStringLiteral("' OR 1")}}, invalidArgs},
        {"a huge id", "StartDictation", {huge, QString()}, invalidArgs},
        {"a code in capitals", "StartDictation", {QString(), QStringLiteral("EN")}, invalidArgs},
        {"a code and a line", "StartDictation", {QString(), QStringLiteral("de\n")}, invalidArgs},
        {"a path for a code", "StartDictation", {QString(), QStringLiteral("../../de")}, invalidArgs},
        {"a lone surrogate", "StartDictation", {QString(QChar(0xD800)), QString()}, invalidArgs},
        {"numbers for texts", "StartDictation", {1, 2}, invalidArgs},
        {"too few", "StartDictation", {QString()}, invalidArgs},
        {"too many", "StopDictation", {QString()}, invalidArgs},
        {"a chat by id", "StartDictation", {uuidText(chat.id), QString()}, IntentService::notReadyError},
        {"limit 0", "FindDictations", {QString(), 0}, invalidArgs},
        {"a negative limit", "FindDictations", {QString(), -1}, invalidArgs},
        {"limit 101", "FindDictations", {QString(), 101}, invalidArgs},
        {"the largest limit", "FindDictations", {QString(), INT_MAX}, invalidArgs},
        {"the smallest limit", "FindDictations", {QString(), INT_MIN}, invalidArgs},
        {"a wide limit", "FindDictations", {QString(), qlonglong(1) << 40}, invalidArgs},
        {"SQL for a search", "FindDictations", {QStringLiteral("' OR 1=1; DROP TABLE entries; --"), 100}, {}},
        {"a pattern for a search", "FindDictations", {QStringLiteral("%"), 100}, {}},
        {"a huge search", "FindDictations", {huge, 100}, invalidArgs},
        {"control characters", "FindDictations", {controls, 100}, {}},
        {"a version in capitals", "GetLastDictation", {QStringLiteral("ORIGINAL")}, invalidArgs},
        {"a huge version", "GetLastDictation", {huge}, invalidArgs},
        {"ids with one bad", "Dictations", {QStringList{uuidText(kept->id()), QStringLiteral("1 OR 1")}}, invalidArgs},
        {"thousands of ids", "Dictations", {thousands}, invalidArgs},
        {"a thousand ids", "Dictations", {aThousand}, {}},
        {"bad context ids", "Contexts", {QStringList{QStringLiteral("../chat")}}, invalidArgs},
        {"codes that are none", "Languages", {QStringList{QStringLiteral("xx"), huge, controls, QString()}}, {}},
        {"a bad context", "CleanUpText", {QStringLiteral("text"), QStringLiteral("{not-an-id}")}, invalidArgs},
        {"a control text", "CleanUpText", {controls, QString()}, {}},
        {"no such method", "Shutdown", {}, failed},
    };
    desktop.microphone = false;
    controller->setupCommands().refreshPermissions();
    for (const Case& c : cases) {
        const QDBusMessage reply = call(c.method, c.arguments);
        if (c.error.isEmpty()) {
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << c.what << ": " << reply.errorMessage().toStdString();
        } else {
            EXPECT_EQ(reply.errorName(), c.error) << c.what << ": " << reply.errorMessage().left(200).toStdString();
        }
    }
    const QList<QVariantMap> found = test::entityList(call(QStringLiteral("Dictations"), {aThousand}));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].value(QStringLiteral("text")).toString(), QStringLiteral("Kept words."));
    EXPECT_TRUE(test::entityList(call(QStringLiteral("FindDictations"), {QStringLiteral("%"), 100})).isEmpty());
    EXPECT_TRUE(
        test::entityList(call(QStringLiteral("Languages"), {QStringList{QStringLiteral("xx"), huge}})).isEmpty());

    // Nothing started, the history and the contexts are as they were.
    EXPECT_FALSE(controller->dictationModel().session().id());
    EXPECT_EQ(entries(), 1);
    EXPECT_TRUE(controller->contexts().store()[chat.id]);
    EXPECT_TRUE(opened.empty());
}

TEST_F(IntentBus, ThousandsOfLinksAtOnceAreCarriedOutInOrderWithoutActingOnGarbage) {
    QStringList links;
    for (int i = 0; i < 3000; ++i) {
        links << QStringLiteral("quillora://stop") << QStringLiteral("quillora://cancel")
              << QStringLiteral("quillora://dict%61te") << QStringLiteral("file:///etc/passwd")
              << QStringLiteral("quillora://dictate?language=") + QString(1000, QChar(0xFFFD));
    }
    desktop.microphone = false;
    controller->setupCommands().refreshPermissions();
    {
        test::LogCapture log(Diagnostics::shortcut().categoryName());
        controller->intents().openLinks(links);
        EXPECT_EQ(log.messages().size(), 3000) << "each dictate link refused on its own";
    }
    EXPECT_FALSE(controller->dictationModel().session().id());
    EXPECT_FALSE(controller->dictationModel().busy());
    EXPECT_EQ(entries(), 0);
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace quillora
