#include "support/desktop_entry_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillora::test {

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

DesktopEntryFixture::DesktopEntryFixture(const QString& root, const QString& packagedEntry, const QString& program,
                                         const QStringList& types)
    : m_root(root) {
    QFile packaged(packagedEntry);
    if (!packaged.open(QIODevice::ReadOnly)) return;
    const QString name = QFileInfo(packagedEntry).fileName();
    const QByteArray quoted = '"' + QFile::encodeName(program) + '"';
    QByteArrayList lines = packaged.readAll().split('\n');
    for (QByteArray& line : lines) {
        if (line.startsWith("Exec=quillora")) line = "Exec=" + quoted + line.mid(int(qstrlen("Exec=quillora")));
    }
    const QString applications = root + QStringLiteral("/data/applications");
    m_entryPath = applications + u'/' + name;
    QByteArray defaults = "[Default Applications]\nx-scheme-handler/quillora=" + name.toUtf8() + "\n";
    for (const QString& type : types) defaults += type.toUtf8() + '=' + name.toUtf8() + '\n';
    m_valid =
        QDir().mkpath(applications) && QDir().mkpath(root + QStringLiteral("/config")) &&
        QDir().mkpath(root + QStringLiteral("/system")) && writeFile(m_entryPath, lines.join('\n')) &&
        writeFile(root + QStringLiteral("/config/mimeapps.list"), defaults) &&
        // Files' types come from the system's MIME database.
        (types.isEmpty() || QFile::link(QStringLiteral("/usr/share/mime"), root + QStringLiteral("/system/mime")));
}

QProcessEnvironment DesktopEntryFixture::environment(QProcessEnvironment base) const {
    base.insert(QStringLiteral("XDG_DATA_HOME"), m_root + QStringLiteral("/data"));
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/config"));
    base.insert(QStringLiteral("XDG_DATA_DIRS"), m_root + QStringLiteral("/system"));
    base.insert(QStringLiteral("XDG_CONFIG_DIRS"), m_root + QStringLiteral("/system"));
    // Launch by spawning, never through a desktop's own services.
    base.insert(QStringLiteral("GIO_USE_VFS"), QStringLiteral("local"));
    base.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    return base;
}

}  // namespace quillora::test
