#pragma once

#include "app/controller/login_item.h"

#include <QObject>
#include <QString>

#include <optional>

namespace quillora {

// "Launch at login": the login item, whether it is on and why the last change failed. Main thread.
class LoginCommands : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY loginEnabledChanged)
    Q_PROPERTY(QString loginError READ loginErrorText NOTIFY loginErrorChanged)

public:
    // `folder` is the autostart folder; `program` the executable the login item starts.
    LoginCommands(QString folder, QString program, QObject* parent = nullptr);

    [[nodiscard]] bool loginEnabled() const { return m_loginEnabled; }
    [[nodiscard]] const std::optional<QString>& loginError() const { return m_loginError; }
    [[nodiscard]] QString loginErrorText() const { return m_loginError.value_or(QString()); }
    // Writes or removes the login item; a failure leaves it as it was and says why.
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);

Q_SIGNALS:
    void loginEnabledChanged();
    void loginErrorChanged();

private:
    LoginItem m_loginItem;
    bool m_loginEnabled = false;
    std::optional<QString> m_loginError;
};

}  // namespace quillora
