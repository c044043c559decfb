#pragma once

#include "kit/cleanup/cleanup_strategy.h"

#include <QObject>

#include <functional>

namespace quillora {

// The app-wide settings: the part the model duties read. Main thread.
class EverywhereSettings : public QObject {
    Q_OBJECT
public:
    explicit EverywhereSettings(CleanupStrategy cleanup = CleanupStrategy::simple, QObject* parent = nullptr)
        : QObject(parent), m_cleanup(cleanup) {}

    [[nodiscard]] CleanupStrategy cleanup() const { return m_cleanup; }
    void setCleanup(CleanupStrategy cleanup) {
        if (cleanup == m_cleanup) return;
        m_cleanup = cleanup;
        Q_EMIT cleanupChanged();
        if (languageModelUseChanged) languageModelUseChanged();
    }

    // Called when a change may change whether the language model is used.
    std::function<void()> languageModelUseChanged;

Q_SIGNALS:
    void cleanupChanged();

private:
    CleanupStrategy m_cleanup;
};

}  // namespace quillora
