#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace quillora::test {

// A helper application driven by one line of command on its standard input and one line of answer
// on its standard output, as the accessibility test applications are.
class CommandChild {
public:
    CommandChild() = default;
    ~CommandChild();
    CommandChild(const CommandChild&) = delete;
    CommandChild& operator=(const CommandChild&) = delete;

    // Starts it and answers its first line: empty when it did not start or ended first.
    QByteArray start(const QString& program, const QStringList& arguments, const QStringList& environment);
    // One command; answers the application's line, empty when it is not running or ended first.
    QByteArray send(const QByteArray& command);
    void kill();

    [[nodiscard]] qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
};

}  // namespace quillora::test
