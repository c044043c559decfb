#include "action_fixtures.h"

#include <QDir>
#include <QFileInfo>

#include <optional>
#include <utility>
#include <vector>

namespace quillora {
namespace {

// Show in Files asks the desktop's file manager for the file; a desktop without one opens the
// file's folder instead, and one with it opens nothing more.
TEST(DBusFileManager, ShowsTheFileOrElseOpensItsFolder) {
    test::TempFolder folder;
    const QString file = folder.filePath(QStringLiteral("take.wav"));
    QList<QUrl> opened;
    QStringList failures;
    const auto open = [&](const QUrl& url, const DBusFileManager::Opened& done) {
        opened << url;
        done(true);
    };
    const auto failed = [&](const QString& message) { failures << message; };

    test::PrivateBus bare;
    ASSERT_TRUE(bare.isRunning());
    DBusFileManager without(bare.connect(QStringLiteral("application")), open);
    without.reveal(file, failed);
    EXPECT_TRUE(test::ActionFixture::eventually([&] { return !opened.isEmpty(); }, 10000));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(folder.path()).absoluteFilePath())});

    opened.clear();
    test::FileManagerOnBus desktop;
    ASSERT_TRUE(desktop.ready());
    DBusFileManager with(desktop.bus.connect(QStringLiteral("shown")), open);
    with.reveal(file, failed);
    EXPECT_EQ(desktop.shownPaths(), QStringList{file});
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
}

// The desktop's settings for the handler of folders, in folders of the test's own, for xdg-open.
class DesktopSettings {
public:
    DesktopSettings() {
        const std::pair<const char*, QString> values[] = {
            {"XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config"))},
            {"XDG_DATA_HOME", m_root.filePath(QStringLiteral("data"))},
            {"XDG_CONFIG_DIRS", m_root.filePath(QStringLiteral("none"))},
            {"XDG_DATA_DIRS", m_root.filePath(QStringLiteral("none"))},
            // Without a folder handler xdg-open tries web browsers; none here.
            {"BROWSER", QStringLiteral("false")},
        };
        for (const auto& [name, value] : values) set(name, value);
        // xdg-open looks for a handler only on a desktop with a display.
        if (!qEnvironmentVariableIsSet("DISPLAY")) set("DISPLAY", QStringLiteral(":99"));
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG"})
            set(name, std::nullopt);
        QDir().mkpath(m_root.filePath(QStringLiteral("config")));
        QDir().mkpath(m_root.filePath(QStringLiteral("data/applications")));
    }
    ~DesktopSettings() {
        for (const auto& [name, value] : m_saved)
            value ? qputenv(name.constData(), *value) : qunsetenv(name.constData());
    }
    DesktopSettings(const DesktopSettings&) = delete;
    DesktopSettings& operator=(const DesktopSettings&) = delete;

    // Names a handler for folders that writes the folder it was given to `marker`.
    void nameHandler(const QString& marker) {
        const QString handler = m_root.filePath(QStringLiteral("handler"));
        QFile script(handler);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Written whole, then named: the test reads it as soon as it shows.
        script.write(
            QStringLiteral("#!/bin/sh\nprintf %s \"$1\" > '%1.part' && mv '%1.part' '%1'\n").arg(marker).toUtf8());
        script.close();
        ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QFile entry(m_root.filePath(QStringLiteral("data/applications/folders.desktop")));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Folders\nMimeType=inode/directory;\n"
                                   "Exec=%1 %f\n")
                        .arg(handler)
                        .toUtf8());
        QFile list(m_root.filePath(QStringLiteral("config/mimeapps.list")));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("[Default Applications]\ninode/directory=folders.desktop\n");
    }

private:
    void set(const char* name, std::optional<QString> value) {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        value ? qputenv(name, value->toUtf8()) : qunsetenv(name);
    }

    test::TempFolder m_root;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// Without a file manager on the bus the folder goes to the desktop's handler for folders; when the
// desktop names none, the user is told rather than shown nothing.
TEST(DBusFileManager, WithoutAFileManagerTheFolderHandlerOpensItOrTheUserIsTold) {
    test::TempFolder folder;
    const QString file = folder.filePath(QStringLiteral("take.wav"));
    const QString marker = folder.filePath(QStringLiteral("opened"));
    test::PrivateBus bare;
    ASSERT_TRUE(bare.isRunning());
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "a handler named" : "no handler named");
        QFile::remove(marker);
        DesktopSettings desktop;
        if (named) desktop.nameHandler(marker);
        std::optional<QString> failure;
        DBusFileManager files(bare.connect(QStringLiteral("no-file-manager")));
        files.reveal(file, [&](const QString& message) { failure = message; });
        if (named) {
            EXPECT_TRUE(test::ActionFixture::eventually([&] { return QFileInfo::exists(marker); }, 20000));
            QFile opened(marker);
            ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
            EXPECT_EQ(QFileInfo(QString::fromUtf8(opened.readAll())).absoluteFilePath(),
                      QFileInfo(folder.path()).absoluteFilePath());
            // xdg-open has ended by now or soon; a failure would come with its end.
            test::ActionFixture::eventually([&] { return failure.has_value(); }, 1000);
            EXPECT_FALSE(failure.has_value()) << failure->toStdString();
        } else {
            EXPECT_TRUE(test::ActionFixture::eventually([&] { return failure.has_value(); }, 20000));
            EXPECT_EQ(failure, DBusFileManager::noFileManager);
            EXPECT_FALSE(QFileInfo::exists(marker));
        }
    }
}

}  // namespace
}  // namespace quillora
