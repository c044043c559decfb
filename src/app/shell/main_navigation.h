#pragma once

#include <QList>
#include <QObject>
#include <QUuid>

namespace quillora {

// The main window's navigation state that outlasts its pages: the narrow history layouts' stacks
// of entry ids. Setting a path notifies only when it changes. Main thread.
class MainNavigation : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] const QList<QUuid>& dictationPath() const { return m_dictationPath; }
    void setDictationPath(const QList<QUuid>& path) {
        if (path == m_dictationPath) return;
        m_dictationPath = path;
        Q_EMIT dictationPathChanged();
    }
    [[nodiscard]] const QList<QUuid>& recordingPath() const { return m_recordingPath; }
    void setRecordingPath(const QList<QUuid>& path) {
        if (path == m_recordingPath) return;
        m_recordingPath = path;
        Q_EMIT recordingPathChanged();
    }

Q_SIGNALS:
    void dictationPathChanged();
    void recordingPathChanged();

private:
    QList<QUuid> m_dictationPath;
    QList<QUuid> m_recordingPath;
};

}  // namespace quillora
