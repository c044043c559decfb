#pragma once

#include "kit/models/model_spec.h"
#include "support/test_files.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <ostream>

// Readable QString output in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quillora::test {

inline QString digestOf(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline ModelFile modelFile(const QString& name, const QByteArray& contents) {
    return {name, std::int64_t(contents.size()), digestOf(contents)};
}

// Deterministic contents of a given size.
inline QByteArray patterned(qsizetype size, char seed = 'a') {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(seed + (i * 7) % 23);
    return bytes;
}

inline QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace quillora::test

#include <QCoreApplication>
#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>

#include <chrono>
#include <optional>

namespace quillora::test {

// Waits for a future while the main event loop turns; nothing when it did not end in time.
template <typename T>
std::optional<T> awaitFuture(QFuture<T> future, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        if (!future.isFinished()) loop.exec();
    }
    if (!future.isFinished()) return std::nullopt;
    return future.result();
}

// Turns the event loop until `done` holds or the time is up.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace quillora::test

namespace quillora::test {

// Waits for a future without a result; false when it did not end in time.
inline bool awaitDone(QFuture<void> future, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        if (!future.isFinished()) loop.exec();
    }
    return future.isFinished();
}

}  // namespace quillora::test
