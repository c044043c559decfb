#include "desktop/x11/application_identity.h"

#include "context/contexts/sensitive_apps.h"
#include "context/contexts/writing_library.h"
#include "support/temp_folder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace quillora {
namespace {

// The identifiers the built-in style's application rules name.
QStringList appRules(const QString& style) {
    QStringList ids;
    const auto builtIn = WritingLibrary::original(style);
    if (!builtIn) return ids;
    for (const Rule& rule : builtIn->rules)
        if (rule.kind == Rule::Kind::app) ids << rule.bundleID();
    return ids;
}

TEST(ApplicationIdentity, TheCommonLinuxApplicationsOfEachBuiltInStyleReachItsRules) {
    const struct {
        const char* desktopId;
        const char* style;
    } cases[] = {
        {"thunderbird", "email"},
        {"org.mozilla.Thunderbird", "email"},
        {"org.gnome.Evolution", "email"},
        {"org.gnome.Geary", "email"},
        {"element-desktop", "chat"},
        {"signal-desktop", "chat"},
        {"org.signal.Signal", "chat"},
        {"org.telegram.desktop", "chat"},
        {"discord", "chat"},
        {"com.discordapp.Discord", "chat"},
        {"slack", "chat"},
        {"com.slack.Slack", "chat"},
        {"org.gnome.Terminal", "terminal"},
        {"org.kde.konsole", "terminal"},
        {"xfce4-terminal", "terminal"},
        {"Alacritty", "terminal"},
        {"kitty", "terminal"},
        {"foot", "terminal"},
        {"com.mitchellh.ghostty", "terminal"},
        {"obsidian", "note"},
        {"md.obsidian.Obsidian", "note"},
        {"net.cozic.joplin_desktop", "note"},
        {"libreoffice-writer", "document"},
        {"org.gnome.gedit", "document"},
        {"org.kde.kate", "document"},
        {"code", "agent_prompt"},
        {"com.visualstudio.code", "agent_prompt"},
        {"jetbrains-idea", "agent_prompt"},
        {"jetbrains-pycharm-ce", "agent_prompt"},
    };
    for (const auto& c : cases) {
        const QString id = ApplicationIdentity::bundleID(QString::fromLatin1(c.desktopId));
        EXPECT_TRUE(appRules(QString::fromLatin1(c.style)).contains(id)) << c.desktopId << " is " << id.toStdString();
        // A terminal's text is never read, whatever it maps to.
        if (QByteArray(c.style) == "terminal") {
            EXPECT_TRUE(SensitiveApps::terminals().contains(id)) << c.desktopId;
        }
    }
    EXPECT_EQ(ApplicationIdentity::bundleID(QStringLiteral("org.example.Unknown")),
              QStringLiteral("org.example.Unknown"));
}

TEST(ApplicationIdentity, AnIdentifierIsShownAsTheLinuxApplicationsItCoversWithTheInstalledOnesOwnNames) {
    test::TempFolder folder;
    const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    const QByteArray home = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_DIRS", folder.filePath("share").toUtf8());
    qputenv("XDG_DATA_HOME", folder.filePath("home").toUtf8());
    QDir().mkpath(folder.filePath("share/applications"));
    EXPECT_EQ(ApplicationIdentity::coveredNames(QStringLiteral("com.apple.mail")),
              (QStringList{"Thunderbird", "Evolution", "Geary", "KMail"}));
    // Installed under one of its ids, an application goes by its entry's name, once.
    QFile entry(folder.filePath("share/applications/org.mozilla.Thunderbird.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Thunderbird Mail\nName[de]=Thunderbird-Post\nExec=true\n");
    entry.close();
    EXPECT_EQ(ApplicationIdentity::coveredNames(QStringLiteral("com.apple.mail"), QLocale(QStringLiteral("de_DE"))),
              (QStringList{"Thunderbird-Post", "Evolution", "Geary", "KMail"}));
    EXPECT_EQ(ApplicationIdentity::coveredNames(QStringLiteral("com.microsoft.Outlook")), QStringList());
    qputenv("XDG_DATA_DIRS", dirs);
    qputenv("XDG_DATA_HOME", home);
}

}  // namespace
}  // namespace quillora
