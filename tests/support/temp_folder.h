#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace quillora::test {

// A private folder removed with everything in it when the test ends.
class TempFolder {
public:
    TempFolder() : m_dir(QDir::tempPath() + "/quillora-test-XXXXXX") {}
    [[nodiscard]] QString path() const { return m_dir.path(); }
    [[nodiscard]] QString filePath(const QString& name) const { return m_dir.filePath(name); }
    [[nodiscard]] bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
};

}  // namespace quillora::test
