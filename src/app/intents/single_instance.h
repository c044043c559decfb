#pragma once

#include "app/intents/bus_object.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace quillora {

// One running application per session: the first process owns the bus name, a later one hands
// its URLs to the owner, or asks it to come forward when it has none, and ends. The owner carries
// out each request's URLs in their order.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        owner,       // this process owns the name and serves the bus object
        forwarded,   // another process owns it and took the URLs: exit with status 0
        withoutBus,  // no session bus: run alone
        failed,      // the name is taken but its owner didn't answer: see `error()`
    };

    static const QString interfaceName;

    explicit SingleInstance(QDBusConnection bus, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Asks for the name without queueing; when another process has it, forwards `urls`, or asks
    // it to reopen with the launcher's startup id when there are none.
    [[nodiscard]] Outcome claim(const QStringList& urls, const QString& startupId = {});

    // The command line's arguments as URLs: links stay as written, anything else is a path taken
    // from `workingDirectory` and given as a file URL.
    [[nodiscard]] static QStringList launchUrls(const QStringList& arguments, const QString& workingDirectory);
    // The same from the arguments' and the folder's bytes, so that a file name that is not UTF-8
    // still names its file.
    [[nodiscard]] static QStringList launchUrls(const QList<QByteArray>& arguments, const QByteArray& workingDirectory);

    // Where the owner's requests go, in the order they came. Requests that arrived before there
    // was a handler are handed over here, in order; reopen requests likewise.
    void setOpenHandler(std::function<void(const QStringList&)> handler);
    void setReopenHandler(std::function<void(const QString& startupId)> handler);

    // The owner's object, where other interfaces join it.
    [[nodiscard]] BusObject& busObject() { return *m_object; }
    [[nodiscard]] const QString& error() const { return m_error; }

private:
    void open(const QStringList& urls);
    void reopen(const QString& startupId);
    [[nodiscard]] QDBusMessage forward(const QStringList& urls, const QString& startupId);

    QDBusConnection m_bus;
    BusObject* m_object;
    bool m_registered = false;
    bool m_owner = false;
    std::function<void(const QStringList&)> m_handler;
    QList<QStringList> m_pending;
    std::function<void(const QString&)> m_reopenHandler;
    QStringList m_pendingReopens;
    QString m_error;
};

}  // namespace quillora
