#include "desktop/x11/application_identity.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>

#include <unistd.h>

#include <algorithm>

namespace quillora::ApplicationIdentity {

namespace {

const QHash<QString, QString>& idTable() {
    static const QHash<QString, QString> table{
        {QStringLiteral("org.gnome.Terminal"), QStringLiteral("com.apple.Terminal")},
        {QStringLiteral("org.gnome.Console"), QStringLiteral("com.apple.Terminal")},
        {QStringLiteral("org.kde.konsole"), QStringLiteral("com.apple.Terminal")},
        {QStringLiteral("xfce4-terminal"), QStringLiteral("com.apple.Terminal")},
        {QStringLiteral("debian-xterm"), QStringLiteral("com.apple.Terminal")},
        {QStringLiteral("kitty"), QStringLiteral("net.kovidgoyal.kitty")},
        {QStringLiteral("Alacritty"), QStringLiteral("org.alacritty")},
        {QStringLiteral("org.wezfurlong.wezterm"), QStringLiteral("com.github.wez.wezterm")},
        {QStringLiteral("com.mitchellh.ghostty"), QStringLiteral("com.mitchellh.ghostty")},
        {QStringLiteral("dev.warp.Warp"), QStringLiteral("dev.warp.Warp-Stable")},
        {QStringLiteral("org.tabby"), QStringLiteral("org.tabby")},
        {QStringLiteral("hyper"), QStringLiteral("co.zeit.hyper")},
        {QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("org.keepassxc.keepassxc")},
        {QStringLiteral("1password"), QStringLiteral("com.1password.1password")},
        {QStringLiteral("bitwarden"), QStringLiteral("com.bitwarden.desktop")},
        {QStringLiteral("com.bitwarden.desktop"), QStringLiteral("com.bitwarden.desktop")},
        {QStringLiteral("enpass"), QStringLiteral("in.sinew.Enpass-Desktop")},
        {QStringLiteral("proton-pass"), QStringLiteral("me.proton.pass.electron")},
        {QStringLiteral("org.gnome.seahorse.Application"), QStringLiteral("com.apple.keychainaccess")},
    };
    return table;
}

QStringList applicationFolders() {
    QStringList folders;
    auto home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty()) home = QDir::homePath() + QStringLiteral("/.local/share");
    folders << home + QStringLiteral("/applications");
    auto dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const auto& dir : dirs.split(u':', Qt::SkipEmptyParts)) folders << dir + QStringLiteral("/applications");
    return folders;
}

// The keys of the [Desktop Entry] group that matter here.
struct EntryFile {
    QString name;
    QString startupWMClass;
    // Name[<locale>] → value.
    QHash<QString, QString> localizedNames;

    // The name for the locale, as desktop entries choose it: lang_COUNTRY, then lang.
    [[nodiscard]] QString nameIn(const QLocale& locale) const {
        const QString full = locale.name();
        const QString language = full.section(u'_', 0, 0);
        for (const QString& key : {full, language})
            if (const auto found = localizedNames.constFind(key);
                found != localizedNames.constEnd() && !found->isEmpty())
                return *found;
        return name;
    }
};

std::optional<EntryFile> read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    EntryFile entry;
    bool inGroup = false;
    while (!file.atEnd()) {
        const auto line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inGroup) continue;
        if (line.startsWith(QStringLiteral("Name="))) entry.name = line.mid(5);
        if (line.startsWith(QStringLiteral("Name["))) {
            const auto close = line.indexOf(QStringLiteral("]="));
            if (close > 5) entry.localizedNames.insert(line.mid(5, close - 5), line.mid(close + 2));
        }
        if (line.startsWith(QStringLiteral("StartupWMClass="))) entry.startupWMClass = line.mid(15);
    }
    return entry;
}

}  // namespace

QString bundleID(const QString& desktopEntryId) { return idTable().value(desktopEntryId, desktopEntryId); }

std::optional<DesktopEntry> entry(const QString& gtkApplicationId, const QString& wmInstance, const QString& wmClass) {
    const auto folders = applicationFolders();
    if (!gtkApplicationId.isEmpty()) {
        for (const auto& folder : folders) {
            const auto path = folder + u'/' + gtkApplicationId + QStringLiteral(".desktop");
            if (const auto file = read(path)) return DesktopEntry{gtkApplicationId, file->name};
        }
    }
    if (wmInstance.isEmpty() && wmClass.isEmpty()) return std::nullopt;
    std::optional<DesktopEntry> byId;
    for (const auto& folder : folders) {
        const QDir dir(folder);
        for (const auto& name : dir.entryList({QStringLiteral("*.desktop")}, QDir::Files)) {
            const auto id = name.chopped(8);
            const auto file = read(dir.filePath(name));
            if (!file) continue;
            const auto matches = [&](const QString& value) {
                return !value.isEmpty() && (value.compare(wmClass, Qt::CaseInsensitive) == 0 ||
                                            value.compare(wmInstance, Qt::CaseInsensitive) == 0);
            };
            if (matches(file->startupWMClass)) return DesktopEntry{id, file->name};
            if (!byId && matches(id)) byId = DesktopEntry{id, file->name};
        }
    }
    return byId;
}

std::optional<QString> installedName(const QString& bundleID, const QLocale& locale) {
    if (bundleID.isEmpty() || bundleID.contains(u'/')) return std::nullopt;
    QStringList ids{bundleID};
    for (auto it = idTable().constBegin(); it != idTable().constEnd(); ++it)
        if (it.value() == bundleID && it.key() != bundleID) ids << it.key();
    std::sort(ids.begin() + 1, ids.end());
    for (const auto& id : ids)
        for (const auto& folder : applicationFolders())
            if (const auto file = read(folder + u'/' + id + QStringLiteral(".desktop"))) {
                const auto name = file->nameIn(locale);
                return name.isEmpty() ? bundleID : name;
            }
    return std::nullopt;
}

std::optional<QDateTime> launchDate(qint32 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto text = stat.readAll();
    // The command name may hold spaces; fields count from after its closing parenthesis.
    const auto close = text.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const auto fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20) return std::nullopt;
    const auto ticks = fields.at(19).toLongLong();  // starttime, field 22
    QFile system(QStringLiteral("/proc/stat"));
    if (!system.open(QIODevice::ReadOnly)) return std::nullopt;
    qint64 boot = 0;
    for (const auto& line : system.readAll().split('\n')) {
        if (line.startsWith("btime ")) boot = line.mid(6).trimmed().toLongLong();
    }
    if (boot == 0) return std::nullopt;
    const auto perSecond = ::sysconf(_SC_CLK_TCK);
    const qint64 milliseconds = boot * 1000 + ticks * 1000 / (perSecond > 0 ? perSecond : 100);
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

}  // namespace quillora::ApplicationIdentity
