#include "foundation/event_log.h"

#include "foundation/private_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSysInfo>
#include <QTextBoundaryFinder>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace quillora {

namespace {

const JsonWriteOptions lineOptions{JsonWriteOptions::KeyOrder::sorted, true, false};
const JsonWriteOptions markerOptions{JsonWriteOptions::KeyOrder::insertion, true, false};

bool isEncodable(const JsonValue& value) {
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                return std::isfinite(v);
            } else if constexpr (std::is_same_v<T, JsonValue::Float32>) {
                return std::isfinite(v.value);
            } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
                for (const auto& element : v)
                    if (!isEncodable(element)) return false;
                return true;
            } else if constexpr (std::is_same_v<T, JsonValue::Object>) {
                for (const auto& member : v)
                    if (!isEncodable(member.second)) return false;
                return true;
            } else {
                return true;
            }
        },
        value.storage());
}

JsonValue fromVariant(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong: return value.toULongLong();
    case QMetaType::Double: return value.toDouble();
    case QMetaType::QString: return value.toString();
    case QMetaType::QVariantList: {
        auto array = JsonValue::array();
        for (const auto& element : value.toList()) array.append(fromVariant(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        auto object = JsonValue::object();
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), fromVariant(it.value()));
        return object;
    }
    default: return nullptr;
    }
}

QString textOrQuestionMark(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? value.toString() : QStringLiteral("?");
}

QString osVersion() {
    return QStringLiteral("%1 (%2 %3)")
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion());
}

std::int64_t physicalMemoryMB() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return (std::int64_t(pages) * std::int64_t(pageSize)) >> 20;
}

std::optional<long long> readNumber(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    bool ok = false;
    const long long value = file.readAll().trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

QString readWord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll().trimmed());
}

// How far a zone's temperature has climbed through its trip points: fans ("active") mean the
// machine is warm, throttling ("passive") that performance suffers, "hot" and "critical" that it
// must cool down now.
int tripLevel(const QString& type) {
    if (type == u"active") return 1;
    if (type == u"passive") return 2;
    if (type == u"hot" || type == u"critical") return 3;
    return 0;
}

struct ThermalZone {
    struct Trip {
        int level;
        QString temperature;
    };
    QString temperature;
    std::vector<Trip> trips;
};

// The zones and their trip points are fixed by the hardware, so they are listed once per root;
// the temperatures are read on every call.
const std::vector<ThermalZone>& thermalZones(const QString& sysfsThermal) {
    static std::mutex mutex;
    static std::map<QString, std::vector<ThermalZone>> cache;
    std::lock_guard lock(mutex);
    if (const auto it = cache.find(sysfsThermal); it != cache.end()) return it->second;

    std::vector<ThermalZone> zones;
    const QDir root(sysfsThermal);
    for (const auto& name : root.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir dir(root.filePath(name));
        ThermalZone zone{dir.filePath(QStringLiteral("temp")), {}};
        for (const auto& typeName : dir.entryList({QStringLiteral("trip_point_*_type")}, QDir::Files)) {
            const int level = tripLevel(readWord(dir.filePath(typeName)));
            const QString prefix = typeName.chopped(int(sizeof("type") - 1));
            if (level > 0) zone.trips.push_back({level, dir.filePath(prefix + QStringLiteral("temp"))});
        }
        zones.push_back(std::move(zone));
    }
    return cache.emplace(sysfsThermal, std::move(zones)).first->second;
}

}  // namespace

EventLog::EventLog(QString directory, const QString& subsystem, std::int64_t maxBytes)
    : m_directory(std::move(directory)),
      m_file(QDir(m_directory).filePath(QStringLiteral("events.jsonl"))),
      m_previous(QDir(m_directory).filePath(QStringLiteral("events-previous.jsonl"))),
      m_inProgress(QDir(m_directory).filePath(QStringLiteral("in-progress.json"))),
      m_categoryName((subsystem + QStringLiteral(".Events")).toUtf8()),
      m_logger(m_categoryName.constData()),
      m_maxBytes(maxBytes),
      m_queue((subsystem + QStringLiteral(".log")).toStdString()) {}

void EventLog::record(const QString& event, const Fields& fields) {
    auto merged = JsonValue::object();
    merged.insert(QStringLiteral("event"), event);
    merged.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    merged.insert(QStringLiteral("footprintMB"), std::int64_t(footprintMB()));
    merged.insert(QStringLiteral("thermal"), thermal());
    for (const auto& [key, value] : fields) merged.insert(key, value);

    qCInfo(m_logger).noquote() << event;

    if (!isEncodable(merged)) return;
    QByteArray line = writeJson(merged, lineOptions);
    line += '\n';
    m_queue.post([this, line = std::move(line)] { append(line); });
}

void EventLog::append(const QByteArray& line) {
    (void)PrivateFiles::makeFolder(m_directory);
    const QFileInfo info(m_file);
    if (info.exists() && info.size() > m_maxBytes) {
        QFile::remove(m_previous);
        QFile::rename(m_file, m_previous);
    }
    QFile file(m_file);
    // Opened, written and closed per line: no handle stays open between records.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.write(line);
        file.close();
    }
}

void EventLog::beginWork(const Fields& fields) {
    const JsonValue marker(fields);
    if (!isEncodable(marker)) return;
    const QByteArray bytes = writeJson(marker, markerOptions);
    m_queue.sync([this, &bytes] {
        (void)PrivateFiles::makeFolder(m_directory);
        // Replaced atomically, so a crash mid-write never leaves half a marker behind.
        QSaveFile file(m_inProgress);
        // Unbuffered, so a full disk fails the write instead of committing an empty marker.
        if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            // It names recordings, so it is the owner's only, as the event log is.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            file.write(bytes);
            file.commit();
        }
    });
}

void EventLog::endWork() {
    m_queue.post([this] { QFile::remove(m_inProgress); });
}

void EventLog::logLaunch(const QVariantMap& bundleInfo) {
    record(QStringLiteral("launch"),
           {{QStringLiteral("version"), textOrQuestionMark(bundleInfo.value(QStringLiteral("version")))},
            {QStringLiteral("build"), textOrQuestionMark(bundleInfo.value(QStringLiteral("build")))},
            {QStringLiteral("os"), osVersion()},
            {QStringLiteral("physicalMemoryMB"), physicalMemoryMB()}});

    // A process killed while writing the marker leaves the atomic write's temporary copy behind.
    m_queue.sync([this] {
        const QDir folder(m_directory);
        const QString leftover = QFileInfo(m_inProgress).fileName() + QStringLiteral(".??????");
        for (const QString& name : folder.entryList({leftover}, QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(folder.filePath(name));
    });

    QFile marker(m_inProgress);
    if (!marker.open(QIODevice::ReadOnly)) return;
    const auto document = QJsonDocument::fromJson(marker.readAll());
    marker.close();
    if (!document.isObject()) return;

    Fields fields;
    const auto object = document.object().toVariantMap();
    for (auto it = object.begin(); it != object.end(); ++it) fields.emplace_back(it.key(), fromVariant(it.value()));
    record(QStringLiteral("unfinishedWork"), fields);
    m_queue.sync([this] { QFile::remove(m_inProgress); });
}

void EventLog::clear() {
    m_queue.sync([this] { QDir(m_directory).removeRecursively(); });
}

void EventLog::flush() {
    m_queue.sync([] {});
}

EventLog::Fields EventLog::completeness(const QString& text, double audioSeconds) {
    qsizetype words = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord) ++words;
        inWord = !space;
    }
    const QString trimmed = text.trimmed();

    bool endsWithPunctuation = false;
    if (!trimmed.isEmpty()) {
        // The last user-perceived character, so "." followed by a combining mark is not a full stop.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
        finder.toEnd();
        const qsizetype end = trimmed.size();
        const qsizetype start = finder.toPreviousBoundary();
        const QString last = trimmed.mid(start, end - start);
        static const QStringList closing = {QStringLiteral("."),      QStringLiteral("?"),      QStringLiteral("!"),
                                            QStringLiteral("\u2026"), QStringLiteral("\u0589"), QStringLiteral("\""),
                                            QStringLiteral("'"),      QStringLiteral("\u201D"), QStringLiteral(")")};
        endsWithPunctuation = closing.contains(last);
    }

    const double rate = double(words) / (audioSeconds <= 0.1 ? 0.1 : audioSeconds);
    const double wordsPerSecond = std::round(rate * 100.0) / 100.0;

    bool suspectedTruncation = false;
    if (audioSeconds >= 20 && rate < 1)
        suspectedTruncation = true;
    else if (audioSeconds >= 10 && !text.isEmpty() && !trimmed.isEmpty() && !endsWithPunctuation)
        suspectedTruncation = true;

    return {{QStringLiteral("words"), std::int64_t(words)},
            {QStringLiteral("wordsPerSecond"), wordsPerSecond},
            {QStringLiteral("endsWithPunctuation"), endsWithPunctuation},
            {QStringLiteral("suspectedTruncation"), suspectedTruncation}};
}

double EventLog::footprintMB() {
    // statm: total and resident size, in pages. One read, as this runs on every record.
    char buffer[128];
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (length <= 0) return 0;
    buffer[length] = 0;
    long long total = 0;
    long long resident = 0;
    if (std::sscanf(buffer, "%lld %lld", &total, &resident) != 2 || resident < 0) return 0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return 0;
    return double(resident) * double(pageSize) / 1048576.0;
}

QString EventLog::thermal(const QString& sysfsThermal) {
    int level = 0;
    for (const auto& zone : thermalZones(sysfsThermal)) {
        const auto temperature = readNumber(zone.temperature);
        if (!temperature) continue;
        for (const auto& trip : zone.trips) {
            const auto tripTemperature = readNumber(trip.temperature);
            // Unset trip points read 0 or negative on many machines.
            if (!tripTemperature || *tripTemperature <= 0 || *temperature < *tripTemperature) continue;
            level = std::max(level, trip.level);
        }
    }
    static const char* const words[] = {"nominal", "fair", "serious", "critical"};
    return QString::fromLatin1(words[level]);
}

}  // namespace quillora
