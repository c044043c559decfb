#include "app/intents/intent_service.h"

#include "app/intents/intent_host.h"
#include "app/intents/intent_queries.h"
#include "foundation/uuid_text.h"

#include <QDBusError>
#include <QDBusMetaType>

namespace quillora {

const QString IntentService::interfaceName = QStringLiteral("app.travun.quillora.Quillora.Intents");
const QString IntentService::notReadyError = QStringLiteral("app.travun.quillora.Quillora.Error.NotReady");
const QString IntentService::busyError = QStringLiteral("app.travun.quillora.Quillora.Error.Busy");
const QString IntentService::noSuchContextError = QStringLiteral("app.travun.quillora.Quillora.Error.NoSuchContext");
const QString IntentService::noDictationError = QStringLiteral("app.travun.quillora.Quillora.Error.NoDictation");

namespace {

using EntityList = QList<QVariantMap>;

// An id written whole, with or without braces, in either case. QUuid reads an id from the
// start of a text and ignores what follows, so "<id>; more" would pass for the id.
QUuid exactID(const QString& text) {
    const QUuid id = QUuid::fromString(text);
    if (id.isNull()) return {};
    const QStringView bare =
        text.startsWith(u'{') && text.endsWith(u'}') ? QStringView(text).mid(1, text.size() - 2) : QStringView(text);
    return bare.compare(id.toString(QUuid::WithoutBraces), Qt::CaseInsensitive) == 0 ? id : QUuid();
}

// "" is none; anything that is no id is refused rather than taken for none.
std::expected<std::optional<QUuid>, QString> optionalID(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const QUuid id = exactID(text);
    if (id.isNull()) return std::unexpected(QStringLiteral("Not an id: %1").arg(text));
    return id;
}

std::expected<void, QString> withinLength(const QString& what, const QString& text, qsizetype maximum) {
    if (text.size() <= maximum) return {};
    return std::unexpected(
        QStringLiteral("The %1 must be at most %2 characters, not %3").arg(what).arg(maximum).arg(text.size()));
}

std::expected<void, QString> fewEnough(const QString& what, const QStringList& texts) {
    if (texts.size() <= IntentService::maximumIDs) return {};
    return std::unexpected(
        QStringLiteral("At most %1 %2 at once, not %3").arg(IntentService::maximumIDs).arg(what).arg(texts.size()));
}

std::expected<QList<QUuid>, QString> ids(const QStringList& texts) {
    if (auto few = fewEnough(QStringLiteral("ids"), texts); !few) return std::unexpected(few.error());
    QList<QUuid> parsed;
    for (const QString& text : texts) {
        const QUuid id = exactID(text);
        if (id.isNull()) return std::unexpected(QStringLiteral("Not an id: %1").arg(text));
        parsed.append(id);
    }
    return parsed;
}

void failHistory(const QDBusConnection& connection, const QDBusMessage& message, const HistoryError& error) {
    BusObject::fail(connection, message, QDBusError::errorString(QDBusError::Failed), error.errorDescription());
}

void failIntent(const QDBusConnection& connection, const QDBusMessage& message, const IntentFailure& failure) {
    BusObject::fail(connection, message, IntentService::errorName(failure), failure.errorDescription());
}

template <typename Entity>
EntityList busValues(const QList<Entity>& entities) {
    EntityList values;
    values.reserve(entities.size());
    for (const Entity& entity : entities) values.append(IntentService::busValue(entity));
    return values;
}

void replyEntities(const QDBusConnection& connection, const QDBusMessage& message, const EntityList& values) {
    BusObject::reply(connection, message, {QVariant::fromValue(values)});
}

void replyDictations(const QDBusConnection& connection, const QDBusMessage& message,
                     const std::expected<QList<DictationEntity>, HistoryError>& found) {
    if (!found) return failHistory(connection, message, found.error());
    replyEntities(connection, message, busValues(*found));
}

}  // namespace

IntentService::IntentService(IntentHost& host, BusObject& object, QObject* parent)
    : QObject(parent), m_host(host), m_object(&object) {
    qDBusRegisterMetaType<EntityList>();
    const auto bound = [this](void (IntentService::*handler)(const Message&, const Connection&)) {
        return [this, handler](const Message& message, const Connection& connection) {
            (this->*handler)(message, connection);
        };
    };
    const auto dictationSuggestions = [this](const Message& message, const Connection& connection) {
        replyDictations(connection, message, DictationQuery::suggested(m_host));
    };
    object.addInterface(
        interfaceName,
        {
            {QStringLiteral("StartDictation"), QStringLiteral("ss"), bound(&IntentService::startDictation)},
            {QStringLiteral("StopDictation"), QString(),
             [this](const Message& message, const Connection& connection) {
                 m_host.stopDictation();
                 BusObject::reply(connection, message);
             }},
            {QStringLiteral("CancelDictation"), QString(),
             [this](const Message& message, const Connection& connection) {
                 m_host.cancelDictation();
                 BusObject::reply(connection, message);
             }},
            {QStringLiteral("GetLastDictation"), QStringLiteral("s"), bound(&IntentService::getLastDictation)},
            {QStringLiteral("FindDictations"), QStringLiteral("si"), bound(&IntentService::findDictations)},
            {QStringLiteral("CleanUpText"), QStringLiteral("ss"), bound(&IntentService::cleanUpText)},
            {QStringLiteral("Dictations"), QStringLiteral("as"), bound(&IntentService::dictations)},
            {QStringLiteral("SearchDictations"), QStringLiteral("s"),
             [this](const Message& message, const Connection& connection) {
                 const QString search = message.arguments().at(0).toString();
                 if (auto within = withinLength(QStringLiteral("search"), search, maximumSearchLength); !within)
                     return BusObject::invalidArgs(connection, message, within.error());
                 replyDictations(connection, message, DictationQuery::search(m_host, search));
             }},
            {QStringLiteral("SuggestedDictations"), QString(), dictationSuggestions},
            {QStringLiteral("Contexts"), QStringLiteral("as"), bound(&IntentService::contexts)},
            {QStringLiteral("SuggestedContexts"), QString(),
             [this](const Message& message, const Connection& connection) {
                 replyEntities(connection, message, busValues(ContextQuery::suggested(m_host)));
             }},
            {QStringLiteral("Languages"), QStringLiteral("as"), bound(&IntentService::languages)},
            {QStringLiteral("SuggestedLanguages"), QString(),
             [this](const Message& message, const Connection& connection) {
                 replyEntities(connection, message, busValues(LanguageQuery::suggested(m_host)));
             }},
        });
}

IntentService::~IntentService() {
    if (m_object) m_object->removeInterface(interfaceName);
}

void IntentService::startDictation(const Message& message, const Connection& connection) {
    const auto context = optionalID(message.arguments().at(0).toString());
    if (!context) return BusObject::invalidArgs(connection, message, context.error());
    const QString code = message.arguments().at(1).toString();
    std::optional<Language> language;
    if (!code.isEmpty()) {
        const QList<LanguageEntity> found = LanguageQuery::entities({code});
        if (found.isEmpty())
            return BusObject::invalidArgs(connection, message, QStringLiteral("Not a language code: %1").arg(code));
        language = found.first().language;
    }
    const auto started = m_host.startDictation(*context, language);
    if (!started) return failIntent(connection, message, started.error());
    BusObject::reply(connection, message);
}

void IntentService::getLastDictation(const Message& message, const Connection& connection) {
    const QString raw = message.arguments().at(0).toString();
    const auto version = raw.isEmpty() ? std::optional(TranscriptVersion::cleaned) : transcriptVersionFromRaw(raw);
    if (!version)
        return BusObject::invalidArgs(connection, message,
                                      QStringLiteral("Not a version: %1 (\"cleaned\" or \"original\")").arg(raw));
    const auto latest = m_host.latestDictation(*version == TranscriptVersion::original);
    if (!latest) return failHistory(connection, message, latest.error());
    if (!*latest) return failIntent(connection, message, IntentFailure::noDictation());
    BusObject::reply(connection, message, {**latest});
}

void IntentService::findDictations(const Message& message, const Connection& connection) {
    const int limit = message.arguments().at(1).toInt();
    if (limit < minimumLimit || limit > maximumLimit)
        return BusObject::invalidArgs(
            connection, message,
            QStringLiteral("The limit must be from %1 to %2, not %3").arg(minimumLimit).arg(maximumLimit).arg(limit));
    const QString search = message.arguments().at(0).toString();
    if (auto within = withinLength(QStringLiteral("search"), search, maximumSearchLength); !within)
        return BusObject::invalidArgs(connection, message, within.error());
    replyDictations(connection, message, m_host.dictations(search, limit));
}

void IntentService::cleanUpText(const Message& message, const Connection& connection) {
    const QString text = message.arguments().at(0).toString();
    if (auto within = withinLength(QStringLiteral("text"), text, maximumTextLength); !within)
        return BusObject::invalidArgs(connection, message, within.error());
    const auto context = optionalID(message.arguments().at(1).toString());
    if (!context) return BusObject::invalidArgs(connection, message, context.error());
    // The reply goes out when the cleanup ends; it holds no reference to this service, which may
    // be gone by then.
    m_host.cleanUp(text, *context).then([connection, message](const QString& cleaned) {
        BusObject::reply(connection, message, {cleaned});
    });
}

void IntentService::dictations(const Message& message, const Connection& connection) {
    const auto wanted = ids(message.arguments().at(0).toStringList());
    if (!wanted) return BusObject::invalidArgs(connection, message, wanted.error());
    replyDictations(connection, message, DictationQuery::entities(m_host, *wanted));
}

void IntentService::contexts(const Message& message, const Connection& connection) {
    const auto wanted = ids(message.arguments().at(0).toStringList());
    if (!wanted) return BusObject::invalidArgs(connection, message, wanted.error());
    replyEntities(connection, message, busValues(ContextQuery::entities(m_host, *wanted)));
}

void IntentService::languages(const Message& message, const Connection& connection) {
    const QStringList codes = message.arguments().at(0).toStringList();
    if (auto few = fewEnough(QStringLiteral("codes"), codes); !few)
        return BusObject::invalidArgs(connection, message, few.error());
    replyEntities(connection, message, busValues(LanguageQuery::entities(codes)));
}

QVariantMap IntentService::busValue(const DictationEntity& entity, const QLocale& locale) {
    QVariantMap value{
        {QStringLiteral("id"), uuidText(entity.id)},
        {QStringLiteral("title"), entity.title()},
        {QStringLiteral("subtitle"), entity.subtitle(locale)},
        {QStringLiteral("text"), entity.text},
        {QStringLiteral("date"), entity.date.toUTC().toString(Qt::ISODateWithMs)},
    };
    if (entity.app) value.insert(QStringLiteral("app"), *entity.app);
    if (entity.language) value.insert(QStringLiteral("language"), *entity.language);
    if (entity.project) value.insert(QStringLiteral("project"), *entity.project);
    return value;
}

QVariantMap IntentService::busValue(const ContextEntity& entity) {
    return {
        {QStringLiteral("id"), uuidText(entity.id)},     {QStringLiteral("title"), entity.title()},
        {QStringLiteral("subtitle"), entity.subtitle()}, {QStringLiteral("name"), entity.name},
        {QStringLiteral("group"), entity.group},
    };
}

QVariantMap IntentService::busValue(const LanguageEntity& entity, const QLocale& locale) {
    return {
        {QStringLiteral("id"), entity.id},
        {QStringLiteral("title"), entity.title(locale)},
    };
}

QString IntentService::errorName(const IntentFailure& failure) {
    switch (failure.kind()) {
    case IntentFailure::Kind::notReady: return notReadyError;
    case IntentFailure::Kind::busy: return busyError;
    case IntentFailure::Kind::noSuchContext: return noSuchContextError;
    case IntentFailure::Kind::noDictation: return noDictationError;
    }
    return {};
}

}  // namespace quillora
