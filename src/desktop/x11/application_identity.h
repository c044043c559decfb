#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillora::ApplicationIdentity {

// An application's "bundle identifier" here is its desktop-entry id. Known Linux ids map to the
// identifiers the built-in rules and stored data use; other ids stand as they are.
[[nodiscard]] QString bundleID(const QString& desktopEntryId);

struct DesktopEntry {
    QString id;    // the file name without ".desktop"
    QString name;  // its Name
};

// The desktop entry of a window: its GTK application id names the entry; else its WM_CLASS
// instance or class matches an entry's StartupWMClass or id (letter case aside).
[[nodiscard]] std::optional<DesktopEntry> entry(const QString& gtkApplicationId, const QString& wmInstance,
                                                const QString& wmClass);

// The installed application of this bundle identifier: the localized Name of its desktop entry,
// or of an entry whose id maps to it; none when no entry is installed.
[[nodiscard]] std::optional<QString> installedName(const QString& bundleID, const QLocale& locale = QLocale());

// The known Linux applications whose desktop-entry ids map to this bundle identifier, by name: the
// localized Name of an installed one, else the name it is known by; in a fixed order, each name
// once. Empty when none maps to it.
[[nodiscard]] QStringList coveredNames(const QString& bundleID, const QLocale& locale = QLocale());

// When the process started, from /proc/<pid>/stat and the boot time; nothing for a process
// that is gone.
[[nodiscard]] std::optional<QDateTime> launchDate(qint32 pid);

}  // namespace quillora::ApplicationIdentity
