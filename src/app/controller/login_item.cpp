#include "app/controller/login_item.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace quillora {

namespace {

// An Exec argument: quoted when it holds a reserved character, with the four characters that
// stay special inside quotes escaped; "%" is always doubled, as field codes start with it.
QString execArgument(const QString& path) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString text = path;
    text.replace(QLatin1Char('%'), QStringLiteral("%%"));
    const bool quoted = std::any_of(text.begin(), text.end(), [](QChar c) { return reserved.contains(c); });
    if (!quoted) return text;
    QString escaped;
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    // The key file format reads a backslash as an escape too, so each one is written twice.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

}  // namespace

LoginItem::LoginItem(QString folder, QString program) : m_folder(std::move(folder)), m_program(std::move(program)) {}

QString LoginItem::standardFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

QString LoginItem::entryPath() const { return QDir(m_folder).filePath(entryName); }

bool LoginItem::enabled() const { return QFileInfo(entryPath()).isFile(); }

QByteArray LoginItem::entry(const QString& program) {
    QString text = QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Quillora\n"
        "Comment=Private dictation on this computer\n");
    text += QStringLiteral("Exec=") + execArgument(program) + QLatin1Char('\n');
    text += QStringLiteral("Icon=app.travun.quillora.Quillora\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

std::expected<void, QString> LoginItem::registerItem() const {
    if (!QDir().mkpath(m_folder))
        return std::unexpected(QStringLiteral("The folder %1 couldn\u2019t be created.").arg(m_folder));
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly)) return std::unexpected(file.errorString());
    const QByteArray bytes = entry(m_program);
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return std::unexpected(reason);
    }
    if (!file.commit()) return std::unexpected(file.errorString());
    return {};
}

std::expected<void, QString> LoginItem::unregisterItem() const {
    QFile file(entryPath());
    if (!file.exists()) return {};
    if (!file.remove()) return std::unexpected(file.errorString());
    return {};
}

}  // namespace quillora
