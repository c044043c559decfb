#pragma once

#include "foundation/uptime_clock.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace quillora {

enum class MemoryPressure { warning, critical };

// Reads the system's memory pressure from PSI ("/proc/pressure/memory"): critical when all
// tasks stall, warning when some do, for at least the given share of the last 10 s.
struct PressureStallReading {
    double someAverage10 = 0;
    double fullAverage10 = 0;
};
[[nodiscard]] std::optional<PressureStallReading> parsePressureStall(const QByteArray& text);
// nullopt means normal pressure.
[[nodiscard]] std::optional<MemoryPressure> pressureLevel(const PressureStallReading& reading);

// Under a warning every registered model drops its caches; under critical pressure idle models
// are unloaded too, and the pass repeats every 5 s while a loaded model is in use. Main thread.
class ModelMemory : public QObject {
    Q_OBJECT
public:
    struct Model {
        QString name;
        std::function<QCoro::Task<bool>()> loaded;
        std::function<QCoro::Task<bool>()> inUse;
        std::function<QCoro::Task<bool>()> unload;
        std::function<void()> unloaded;
        std::function<QCoro::Task<void>()> clearCaches;
    };
    using Wait = std::function<QCoro::Task<bool>(UptimeClock::Duration, std::stop_token)>;

    static constexpr std::chrono::seconds retryInterval{5};
    static constexpr std::chrono::seconds pollInterval{2};

    ModelMemory(std::function<void()> clearCache, Wait wait = {}, std::function<void(const QString&)> log = {},
                QObject* parent = nullptr);
    ~ModelMemory() override;

    void registerModel(Model model);
    // Polls PSI and responds whenever the level changes. `path` is for tests.
    void watchSystemPressure(const QString& path = QStringLiteral("/proc/pressure/memory"));
    // A normal level: cancels the pending retry.
    void relax();
    // Cancels the previous response and starts a new one; the future ends with the response.
    QFuture<void> respond(MemoryPressure pressure);

private:
    struct Response {
        std::stop_source stop;
    };
    static QCoro::Task<void> pass(std::vector<Model> models, MemoryPressure pressure, std::function<void()> clearCache,
                                  Wait wait, std::function<void(const QString&)> log,
                                  std::shared_ptr<Response> response, std::shared_ptr<QPromise<void>> done);
    void poll();

    std::vector<Model> m_models;
    std::function<void()> m_clearCache;
    Wait m_wait;
    std::function<void(const QString&)> m_log;
    std::shared_ptr<Response> m_retry;
    QString m_sourcePath;
    std::optional<MemoryPressure> m_level;
    QObject* m_source = nullptr;
};

}  // namespace quillora
