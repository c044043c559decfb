#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace quillora {

// SIGTERM and SIGINT as a Qt signal on the main thread: the handler only writes a byte to a pipe
// whose reading end a socket notifier watches, so the quit takes the same path as the menu's.
// One per process; the default handlers come back when it goes.
class QuitSignals : public QObject {
    Q_OBJECT

public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    [[nodiscard]] bool installed() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void requested();

private:
    void drain();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace quillora
