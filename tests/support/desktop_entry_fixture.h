#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace quillora::test {

// A desktop of the test's own under `root`, for `gio open` and other launchers: the packaged
// desktop entry with only its programs' path changed to `program`, and mimeapps.list naming it the
// handler of quillora:// links and of the content `types`. Only the system's MIME database is
// shared; nothing of the user's desktop is seen.
class DesktopEntryFixture {
public:
    DesktopEntryFixture(const QString& root, const QString& packagedEntry, const QString& program,
                        const QStringList& types = {});

    [[nodiscard]] bool isValid() const { return m_valid; }
    [[nodiscard]] QString entryPath() const { return m_entryPath; }
    // `base` with the XDG folders pointing into the fixture.
    [[nodiscard]] QProcessEnvironment environment(QProcessEnvironment base) const;

private:
    QString m_root;
    QString m_entryPath;
    bool m_valid = false;
};

}  // namespace quillora::test
