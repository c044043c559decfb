#include "app/models/rested.h"

#include "foundation/event_log.h"

#include <QDBusMessage>
#include <QDBusVariant>

#include <array>

namespace quillora::Rested {

namespace {

struct ProfilesService {
    const char* service;
    const char* path;
};

// The daemon's current name first, then the name older releases use.
constexpr std::array<ProfilesService, 2> services = {{
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
}};

}  // namespace

std::optional<QString> activeProfile(const QDBusConnection& systemBus) {
    if (!systemBus.isConnected()) return std::nullopt;
    for (const auto& [service, path] : services) {
        auto call =
            QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QString::fromLatin1(service) << QStringLiteral("ActiveProfile");
        const QDBusMessage reply = systemBus.call(call, QDBus::Block, answerTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
        const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
        if (value.typeId() == QMetaType::QString) return value.toString();
    }
    return std::nullopt;
}

bool rested(const QDBusConnection& systemBus, const QString& thermalFolder) {
    if (activeProfile(systemBus) == QStringLiteral("power-saver")) return false;
    const QString thermal = EventLog::thermal(thermalFolder);
    return thermal != QStringLiteral("serious") && thermal != QStringLiteral("critical");
}

bool rested() { return rested(QDBusConnection::systemBus(), QStringLiteral("/sys/class/thermal")); }

}  // namespace quillora::Rested
