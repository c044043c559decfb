#pragma once

#include <QString>

#include <expected>

namespace quillora {

// Opening at login: the desktop's autostart entry of this application. It is on exactly when the
// entry exists in the autostart folder.
class LoginItem {
public:
    static inline const QString entryName = QStringLiteral("app.travun.quillora.Quillora.desktop");

    // `folder` is the autostart folder; `program` the executable the entry starts.
    LoginItem(QString folder, QString program);

    // "$XDG_CONFIG_HOME/autostart".
    [[nodiscard]] static QString standardFolder();

    [[nodiscard]] QString entryPath() const;
    [[nodiscard]] bool enabled() const;
    // Writes the entry whole or not at all, or removes it; the error is the reason in a sentence.
    [[nodiscard]] std::expected<void, QString> registerItem() const;
    [[nodiscard]] std::expected<void, QString> unregisterItem() const;

    // The entry's text for a program path, quoted as desktop entries require.
    [[nodiscard]] static QByteArray entry(const QString& program);

private:
    QString m_folder;
    QString m_program;
};

}  // namespace quillora
