#pragma once

#include "app/intents/bus_object.h"
#include "app/intents/intent_entities.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

namespace quillora {

class IntentHost;
class IntentFailure;
struct HistoryError;

// The system intents and their queries as the interface "app.travun.quillora.Quillora.Intents" on
// the application's bus object: one method per intent and query, "" for an absent text or id,
// entities as dictionaries, failures as named errors with the user's sentence.
class IntentService : public QObject {
    Q_OBJECT

public:
    static const QString interfaceName;
    static const QString notReadyError;
    static const QString busyError;
    static const QString noSuchContextError;
    static const QString noDictationError;
    static constexpr int minimumLimit = 1;
    static constexpr int maximumLimit = 100;
    // What one call may hand over: a caller on the bus is anyone, and the work is done here.
    static constexpr qsizetype maximumTextLength = 100'000;
    static constexpr qsizetype maximumSearchLength = 1'000;
    static constexpr qsizetype maximumIDs = 1'000;

    IntentService(IntentHost& host, BusObject& object, QObject* parent = nullptr);
    ~IntentService() override;

    // The dictionaries of the entities: "id", "title", "subtitle" and the displayed properties;
    // a property without a value has no key.
    [[nodiscard]] static QVariantMap busValue(const DictationEntity& entity, const QLocale& locale = QLocale());
    [[nodiscard]] static QVariantMap busValue(const ContextEntity& entity);
    [[nodiscard]] static QVariantMap busValue(const LanguageEntity& entity, const QLocale& locale = QLocale());
    [[nodiscard]] static QString errorName(const IntentFailure& failure);

private:
    using Message = QDBusMessage;
    using Connection = QDBusConnection;

    void startDictation(const Message& message, const Connection& connection);
    void getLastDictation(const Message& message, const Connection& connection);
    void findDictations(const Message& message, const Connection& connection);
    void cleanUpText(const Message& message, const Connection& connection);
    void dictations(const Message& message, const Connection& connection);
    void contexts(const Message& message, const Connection& connection);
    void languages(const Message& message, const Connection& connection);

    IntentHost& m_host;
    QPointer<BusObject> m_object;
};

}  // namespace quillora
