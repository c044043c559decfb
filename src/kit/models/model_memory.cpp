#include "kit/models/model_memory.h"

#include "foundation/diagnostics.h"

#include <QFile>
#include <QTimer>

namespace quillora {

std::optional<PressureStallReading> parsePressureStall(const QByteArray& text) {
    PressureStallReading reading;
    bool some = false;
    bool full = false;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2) continue;
        for (const QByteArray& field : fields) {
            if (!field.startsWith("avg10=")) continue;
            bool ok = false;
            const double value = field.mid(6).toDouble(&ok);
            if (!ok) return std::nullopt;
            if (fields.front() == "some") {
                reading.someAverage10 = value;
                some = true;
            } else if (fields.front() == "full") {
                reading.fullAverage10 = value;
                full = true;
            }
        }
    }
    if (!some) return std::nullopt;
    (void)full;  // kernels without the "full" line report only "some"
    return reading;
}

std::optional<MemoryPressure> pressureLevel(const PressureStallReading& reading) {
    // Percentages of the last 10 s in which tasks waited for memory.
    if (reading.fullAverage10 >= 10.0) return MemoryPressure::critical;
    if (reading.someAverage10 >= 10.0) return MemoryPressure::warning;
    return std::nullopt;
}

ModelMemory::ModelMemory(std::function<void()> clearCache, Wait wait, std::function<void(const QString&)> log,
                         QObject* parent)
    : QObject(parent),
      m_clearCache(std::move(clearCache)),
      m_wait(wait ? std::move(wait) : Wait(&UptimeClock::continuousSleepAsync)),
      m_log(log ? std::move(log)
                : [](const QString& line) { qCInfo(Diagnostics::memory(), "%s", qUtf8Printable(line)); }) {}

ModelMemory::~ModelMemory() {
    if (m_retry) m_retry->stop.request_stop();
}

void ModelMemory::registerModel(Model model) { m_models.push_back(std::move(model)); }

void ModelMemory::watchSystemPressure(const QString& path) {
    if (m_source) return;
    m_sourcePath = path;
    auto* timer = new QTimer(this);
    m_source = timer;
    timer->setInterval(pollInterval);
    connect(timer, &QTimer::timeout, this, &ModelMemory::poll);
    timer->start();
}

void ModelMemory::poll() {
    QFile file(m_sourcePath);
    if (!file.open(QIODevice::ReadOnly)) return;
    const auto reading = parsePressureStall(file.readAll());
    if (!reading) return;
    const auto level = pressureLevel(*reading);
    if (level == m_level) return;
    m_level = level;
    if (level) {
        (void)respond(*level);
    } else {
        relax();
    }
}

void ModelMemory::relax() {
    if (m_retry) m_retry->stop.request_stop();
}

QFuture<void> ModelMemory::respond(MemoryPressure pressure) {
    if (m_retry) m_retry->stop.request_stop();
    auto response = std::make_shared<Response>();
    m_retry = response;
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    auto future = done->future();
    (void)pass(m_models, pressure, m_clearCache, m_wait, m_log, response, done);
    return future;
}

QCoro::Task<void> ModelMemory::pass(std::vector<Model> models, MemoryPressure pressure,
                                    std::function<void()> clearCache, Wait wait,
                                    std::function<void(const QString&)> log, std::shared_ptr<Response> response,
                                    std::shared_ptr<QPromise<void>> done) {
    for (;;) {
        bool retry = false;
        for (const Model& model : models) {
            const bool loaded = co_await model.loaded();
            const bool inUse = co_await model.inUse();
            if (clearCache) clearCache();
            co_await model.clearCaches();
            if (pressure != MemoryPressure::critical || !loaded) continue;
            if (inUse) {
                retry = true;
                continue;
            }
            if (co_await model.unload()) {
                log(model.name + QStringLiteral(" unloaded under memory pressure"));
                if (model.unloaded) model.unloaded();
            } else {
                retry = true;
            }
        }
        log(QStringLiteral("pressure=%1 retry=%2")
                .arg(pressure == MemoryPressure::critical ? QStringLiteral("critical") : QStringLiteral("warning"),
                     retry ? QStringLiteral("true") : QStringLiteral("false")));
        if (!retry) break;
        const bool waited = co_await wait(retryInterval, response->stop.get_token());
        if (!waited || response->stop.stop_requested()) break;
    }
    done->finish();
}

}  // namespace quillora
