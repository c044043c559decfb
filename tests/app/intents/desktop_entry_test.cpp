#include "app/intents/intent_link.h"

#include <QFile>
#include <QHash>
#include <QProcess>

#include <gtest/gtest.h>

namespace quillora {
namespace {

const QString entryPath = QStringLiteral(QUILLORA_SOURCE_DIR "/packaging/app.travun.quillora.Quillora.desktop");

// The keys of each group of a desktop entry.
QHash<QString, QHash<QString, QString>> readEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QHash<QString, QHash<QString, QString>> groups;
    QString group;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            group = line.mid(1, line.size() - 2);
        } else if (const qsizetype equals = line.indexOf(u'='); equals > 0 && !line.startsWith(u'#')) {
            groups[group].insert(line.left(equals), line.mid(equals + 1));
        }
    }
    return groups;
}

TEST(DesktopEntry, IsValid) {
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entryPath});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    EXPECT_TRUE(validate.readAllStandardOutput().isEmpty());
}

TEST(DesktopEntry, HandlesQuilloraLinksAndOffersThePhrases) {
    const auto entry = readEntry(entryPath);
    const auto main = entry.value(QStringLiteral("Desktop Entry"));
    EXPECT_TRUE(main.value("MimeType").startsWith(QStringLiteral("x-scheme-handler/quillora;")));
    EXPECT_EQ(main.value("Exec"), QStringLiteral("quillora %U"));
    const QStringList keywords = main.value("Keywords").split(u';', Qt::SkipEmptyParts);
    EXPECT_EQ(keywords,
              (QStringList{"Start dictation with Quillora", "Dictate with Quillora", "Stop dictation with Quillora",
                           "Stop Quillora", "Get my last dictation from Quillora", "Last Quillora dictation"}));
    EXPECT_EQ(main.value("Actions"), QStringLiteral("StartDictation;StopDictation;"));

    const struct {
        const char* action;
        const char* name;
        IntentLink link;
    } actions[] = {{"StartDictation", "Start Dictation", IntentLink::dictate()},
                   {"StopDictation", "Stop Dictation", IntentLink::stop()}};
    for (const auto& action : actions) {
        const auto group = entry.value(QStringLiteral("Desktop Action ") + QString::fromUtf8(action.action));
        EXPECT_EQ(group.value("Name"), QString::fromUtf8(action.name));
        const QStringList exec = group.value("Exec").split(u' ');
        ASSERT_EQ(exec.size(), 2) << action.action;
        EXPECT_EQ(exec[0], QStringLiteral("quillora"));
        EXPECT_EQ(IntentLink::fromUrl(exec[1]), action.link) << action.action;
    }
}

}  // namespace
}  // namespace quillora
