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

// A known Linux application: its desktop-entry id, the identifier the built-in rules and stored
// data know it by, and its name where no entry of it is installed.
struct Known {
    const char* desktopId;
    const char* bundleID;
    const char* name;
};

// In the order their names are shown.
constexpr Known known[] = {
    // E-mail.
    {"thunderbird", "com.apple.mail", "Thunderbird"},
    {"org.mozilla.Thunderbird", "com.apple.mail", "Thunderbird"},
    {"net.thunderbird.Thunderbird", "com.apple.mail", "Thunderbird"},
    {"org.gnome.Evolution", "com.apple.mail", "Evolution"},
    {"org.gnome.Geary", "com.apple.mail", "Geary"},
    {"org.kde.kmail2", "com.apple.mail", "KMail"},
    // Chat.
    {"element-desktop", "com.apple.MobileSMS", "Element"},
    {"im.riot.Riot", "com.apple.MobileSMS", "Element"},
    {"signal-desktop", "org.whispersystems.signal-desktop", "Signal"},
    {"org.signal.Signal", "org.whispersystems.signal-desktop", "Signal"},
    {"org.telegram.desktop", "ru.keepcoder.Telegram", "Telegram"},
    {"telegramdesktop", "ru.keepcoder.Telegram", "Telegram"},
    {"discord", "com.hnc.Discord", "Discord"},
    {"com.discordapp.Discord", "com.hnc.Discord", "Discord"},
    {"slack", "com.tinyspeck.slackmacgap", "Slack"},
    {"com.slack.Slack", "com.tinyspeck.slackmacgap", "Slack"},
    // Terminals.
    {"org.gnome.Terminal", "com.apple.Terminal", "GNOME Terminal"},
    {"org.gnome.Console", "com.apple.Terminal", "Console"},
    {"org.kde.konsole", "com.apple.Terminal", "Konsole"},
    {"xfce4-terminal", "com.apple.Terminal", "Xfce Terminal"},
    {"Alacritty", "com.apple.Terminal", "Alacritty"},
    {"kitty", "com.apple.Terminal", "kitty"},
    {"foot", "com.apple.Terminal", "foot"},
    {"footclient", "com.apple.Terminal", "foot"},
    {"org.codeberg.dnkl.foot", "com.apple.Terminal", "foot"},
    {"debian-xterm", "com.apple.Terminal", "XTerm"},
    {"org.wezfurlong.wezterm", "com.github.wez.wezterm", "WezTerm"},
    {"com.mitchellh.ghostty", "com.mitchellh.ghostty", "Ghostty"},
    {"dev.warp.Warp", "dev.warp.Warp-Stable", "Warp"},
    {"org.tabby", "org.tabby", "Tabby"},
    {"hyper", "co.zeit.hyper", "Hyper"},
    // Notes.
    {"obsidian", "md.obsidian", "Obsidian"},
    {"md.obsidian.Obsidian", "md.obsidian", "Obsidian"},
    {"joplin", "com.apple.Notes", "Joplin"},
    {"appimagekit-joplin", "com.apple.Notes", "Joplin"},
    {"net.cozic.joplin_desktop", "com.apple.Notes", "Joplin"},
    // Documents.
    {"libreoffice-writer", "com.microsoft.Word", "LibreOffice Writer"},
    {"org.libreoffice.LibreOffice.writer", "com.microsoft.Word", "LibreOffice Writer"},
    {"org.gnome.gedit", "com.apple.iWork.Pages", "gedit"},
    {"gedit", "com.apple.iWork.Pages", "gedit"},
    {"org.gnome.TextEditor", "com.apple.iWork.Pages", "Text Editor"},
    {"org.kde.kate", "com.apple.iWork.Pages", "Kate"},
    {"org.kde.kwrite", "com.apple.iWork.Pages", "KWrite"},
    {"org.xfce.mousepad", "com.apple.iWork.Pages", "Mousepad"},
    // Code editors, where a prompt for an agent is likely.
    {"cursor", "com.todesktop.230313mzl4w4u92", "Cursor"},
    {"code", "com.todesktop.230313mzl4w4u92", "Visual Studio Code"},
    {"com.visualstudio.code", "com.todesktop.230313mzl4w4u92", "Visual Studio Code"},
    {"code-oss", "com.todesktop.230313mzl4w4u92", "Code - OSS"},
    {"codium", "com.todesktop.230313mzl4w4u92", "VSCodium"},
    {"com.vscodium.codium", "com.todesktop.230313mzl4w4u92", "VSCodium"},
    {"jetbrains-idea", "com.todesktop.230313mzl4w4u92", "IntelliJ IDEA"},
    {"jetbrains-idea-ce", "com.todesktop.230313mzl4w4u92", "IntelliJ IDEA"},
    {"com.jetbrains.IntelliJ-IDEA-Community", "com.todesktop.230313mzl4w4u92", "IntelliJ IDEA"},
    {"jetbrains-pycharm", "com.todesktop.230313mzl4w4u92", "PyCharm"},
    {"jetbrains-pycharm-ce", "com.todesktop.230313mzl4w4u92", "PyCharm"},
    {"com.jetbrains.PyCharm-Community", "com.todesktop.230313mzl4w4u92", "PyCharm"},
    {"jetbrains-clion", "com.todesktop.230313mzl4w4u92", "CLion"},
    {"jetbrains-goland", "com.todesktop.230313mzl4w4u92", "GoLand"},
    {"jetbrains-webstorm", "com.todesktop.230313mzl4w4u92", "WebStorm"},
    {"jetbrains-phpstorm", "com.todesktop.230313mzl4w4u92", "PhpStorm"},
    {"jetbrains-rider", "com.todesktop.230313mzl4w4u92", "Rider"},
    {"jetbrains-rustrover", "com.todesktop.230313mzl4w4u92", "RustRover"},
    {"github-desktop", "com.github.GitHubClient", "GitHub Desktop"},
    {"io.github.shiftey.Desktop", "com.github.GitHubClient", "GitHub Desktop"},
    // Calendars, to-do lists and launchers.
    {"org.gnome.Calendar", "com.apple.iCal", "Calendar"},
    {"org.kde.korganizer", "com.apple.iCal", "KOrganizer"},
    {"io.github.alainm23.planify", "com.apple.reminders", "Planify"},
    {"ulauncher", "com.raycast.macos", "Ulauncher"},
    {"albert", "com.raycast.macos", "Albert"},
    // Password managers.
    {"org.keepassxc.KeePassXC", "org.keepassxc.keepassxc", "KeePassXC"},
    {"1password", "com.1password.1password", "1Password"},
    {"bitwarden", "com.bitwarden.desktop", "Bitwarden"},
    {"com.bitwarden.desktop", "com.bitwarden.desktop", "Bitwarden"},
    {"enpass", "in.sinew.Enpass-Desktop", "Enpass"},
    {"proton-pass", "me.proton.pass.electron", "Proton Pass"},
    {"org.gnome.seahorse.Application", "com.apple.keychainaccess", "Passwords and Keys"},
};

const QHash<QString, QString>& idTable() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> ids;
        for (const auto& app : known) ids.insert(QString::fromLatin1(app.desktopId), QString::fromLatin1(app.bundleID));
        return ids;
    }();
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
    const QStringList folders = applicationFolders();
    for (const auto& id : ids)
        for (const auto& folder : folders)
            if (const auto file = read(folder + u'/' + id + QStringLiteral(".desktop"))) {
                const auto name = file->nameIn(locale);
                return name.isEmpty() ? bundleID : name;
            }
    return std::nullopt;
}

QStringList coveredNames(const QString& bundleID, const QLocale& locale) {
    // Rows of one name are one application under several ids; an installed one names it.
    QStringList keys;
    QStringList names;
    QList<bool> installed;
    const QStringList folders = applicationFolders();
    for (const auto& app : known) {
        if (bundleID != QLatin1String(app.bundleID)) continue;
        const QString fallback = QString::fromLatin1(app.name);
        auto at = keys.indexOf(fallback);
        if (at < 0) {
            keys << fallback;
            names << fallback;
            installed << false;
            at = keys.size() - 1;
        }
        if (installed[at]) continue;
        for (const auto& folder : folders)
            if (const auto file = read(folder + u'/' + QLatin1String(app.desktopId) + QStringLiteral(".desktop"))) {
                if (const QString name = file->nameIn(locale); !name.isEmpty()) names[at] = name;
                installed[at] = true;
                break;
            }
    }
    return names;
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
