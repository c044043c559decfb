/*
 * Swaps Qt's message handler for one that keeps the chosen category's messages and drops the
 * others. Qt takes a plain function, so category and list are static and captures must not
 * overlap.
 */
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <mutex>

namespace quillora::test {

// Collects the messages of one logging category while it lives.
class LogCapture {
public:
    struct Message {
        QtMsgType type;
        QString text;
    };

    explicit LogCapture(const char* category) {
        std::lock_guard lock(mutex());
        s_category = category;
        s_messages.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Puts back the handler found at construction; the collected messages stay until the next
    // capture clears them.
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    [[nodiscard]] QList<Message> messages() const {
        std::lock_guard lock(mutex());
        return s_messages;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        std::lock_guard lock(mutex());
        if (context.category && s_category == context.category) s_messages.append({type, text});
    }

    static inline QString s_category;
    static inline QList<Message> s_messages;
    QtMessageHandler m_previous = nullptr;
};

}  // namespace quillora::test
