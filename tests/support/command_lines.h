#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <utility>

namespace quillora::test {

// The helper application's side of `CommandChild`: each line read from standard input is split
// into words and answered with one line on standard output; the end of the input quits.
class CommandLines {
public:
    using Answer = std::function<QByteArray(const QList<QByteArray>& words)>;

    explicit CommandLines(Answer answer) : m_answer(std::move(answer)) {
        QObject::connect(&m_input, &QSocketNotifier::activated, [this] { read(); });
    }

    static void write(const QByteArray& line) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    void read() {
        char buffer[65536];
        const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        m_pending.append(buffer, n);
        for (auto end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const auto words = m_pending.left(end).trimmed().split(' ');
            m_pending.remove(0, end + 1);
            write(m_answer(words));
        }
    }

    QSocketNotifier m_input{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray m_pending;
    Answer m_answer;
};

}  // namespace quillora::test
