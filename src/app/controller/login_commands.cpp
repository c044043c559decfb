#include "app/controller/login_commands.h"

namespace quillora {

LoginCommands::LoginCommands(QString folder, QString program, QObject* parent)
    : QObject(parent), m_loginItem(std::move(folder), std::move(program)), m_loginEnabled(m_loginItem.enabled()) {}

void LoginCommands::setLaunchAtLogin(bool enabled) {
    const auto changed = enabled ? m_loginItem.registerItem() : m_loginItem.unregisterItem();
    std::optional<QString> error;
    if (changed) {
        const bool now = m_loginItem.enabled();
        if (now != m_loginEnabled) {
            m_loginEnabled = now;
            Q_EMIT loginEnabledChanged();
        }
    } else {
        error = QStringLiteral("Couldn\u2019t change this: ") + changed.error();
    }
    if (error != m_loginError) {
        m_loginError = error;
        Q_EMIT loginErrorChanged();
    }
}

}  // namespace quillora
