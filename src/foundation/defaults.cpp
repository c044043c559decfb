#include "foundation/defaults.h"

#include "foundation/diagnostics.h"
#include "foundation/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace quillora {

namespace {

// On disk every value is tagged with its type: {"t": "bool", "v": true}.
QJsonValue encode(const QVariant& value) {
    QJsonObject tagged;
    switch (value.typeId()) {
    case QMetaType::Nullptr: tagged["t"] = "null"; break;
    case QMetaType::Bool:
        tagged["t"] = "bool";
        tagged["v"] = value.toBool();
        break;
    case QMetaType::LongLong:
        tagged["t"] = "int";
        tagged["v"] = QString::number(value.toLongLong());
        break;
    case QMetaType::Double:
        tagged["t"] = "double";
        tagged["v"] = value.toDouble();
        break;
    case QMetaType::QString:
        tagged["t"] = "string";
        tagged["v"] = value.toString();
        break;
    case QMetaType::QByteArray:
        tagged["t"] = "data";
        tagged["v"] = QString::fromLatin1(value.toByteArray().toBase64());
        break;
    case QMetaType::QDateTime:
        tagged["t"] = "date";
        tagged["v"] = QString::number(value.toDateTime().toMSecsSinceEpoch());
        break;
    case QMetaType::QVariantList: {
        QJsonArray items;
        for (const auto& item : value.toList()) items.append(encode(item));
        tagged["t"] = "array";
        tagged["v"] = items;
        break;
    }
    case QMetaType::QVariantMap: {
        QJsonObject items;
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) items[it.key()] = encode(it.value());
        tagged["t"] = "dictionary";
        tagged["v"] = items;
        break;
    }
    default: tagged["t"] = "null"; break;
    }
    return tagged;
}

// Nothing when the tag is unknown (a newer build's) or the value is not of its tag's JSON type.
std::optional<QVariant> decode(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const auto tagged = json.toObject();
    const auto type = tagged["t"].toString();
    const auto v = tagged["v"];
    bool ok = false;
    if (type == "null") return QVariant::fromValue(nullptr);
    if (type == "bool" && v.isBool()) return v.toBool();
    if (type == "int" && v.isString()) {
        const qint64 number = v.toString().toLongLong(&ok);
        if (ok) return number;
    }
    if (type == "double" && v.isDouble()) return v.toDouble();
    if (type == "string" && v.isString()) return v.toString();
    if (type == "data" && v.isString()) {
        auto bytes = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (bytes) return *bytes;
    }
    if (type == "date" && v.isString()) {
        const qint64 milliseconds = v.toString().toLongLong(&ok);
        if (ok) return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
    }
    if (type == "array" && v.isArray()) {
        QVariantList items;
        for (const auto& item : v.toArray()) {
            auto decoded = decode(item);
            if (!decoded) return std::nullopt;
            items.append(*decoded);
        }
        return items;
    }
    if (type == "dictionary" && v.isObject()) {
        QVariantMap items;
        const auto object = v.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            auto decoded = decode(it.value());
            if (!decoded) return std::nullopt;
            items.insert(it.key(), *decoded);
        }
        return items;
    }
    return std::nullopt;
}

}  // namespace

Defaults::Defaults(QString filePath, QObject* parent) : QObject(parent), m_filePath(std::move(filePath)) { load(); }

Defaults::~Defaults() = default;

std::unique_ptr<Defaults> Defaults::readOnly(const QString& filePath) {
    auto store = std::make_unique<Defaults>();
    store->m_filePath = filePath;
    store->m_readOnly = true;
    store->m_saveRefused = true;
    store->load();
    return store;
}

QString Defaults::standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Quillora/Defaults.json";
}

QVariant Defaults::normalized(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
    case QMetaType::Nullptr: return value;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::ULongLong: return value.toLongLong();
    case QMetaType::Float: return double(value.toFloat());
    case QMetaType::QStringList: {
        QVariantList items;
        for (const auto& s : value.toStringList()) items.append(s);
        return items;
    }
    case QMetaType::QVariantList: {
        QVariantList items;
        for (const auto& item : value.toList()) items.append(normalized(item));
        return items;
    }
    case QMetaType::QVariantMap: {
        QVariantMap items;
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) items.insert(it.key(), normalized(it.value()));
        return items;
    }
    case QMetaType::QVariantHash: {
        QVariantMap items;
        const auto hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it) items.insert(it.key(), normalized(it.value()));
        return items;
    }
    default: return QVariant::fromValue(nullptr);
    }
}

bool Defaults::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

QVariant Defaults::value(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

QStringList Defaults::keys() const {
    std::lock_guard lock(m_mutex);
    return m_values.keys();
}

std::optional<bool> Defaults::boolValue(const QString& key) const {
    const auto v = value(key);
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

std::optional<qint64> Defaults::integerValue(const QString& key) const {
    const auto v = value(key);
    if (v.typeId() != QMetaType::LongLong) return std::nullopt;
    return v.toLongLong();
}

std::optional<double> Defaults::doubleValue(const QString& key) const {
    const auto v = value(key);
    if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::LongLong) return std::nullopt;
    return v.toDouble();
}

std::optional<QString> Defaults::stringValue(const QString& key) const {
    const auto v = value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> Defaults::dataValue(const QString& key) const {
    const auto v = value(key);
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    return v.toByteArray();
}

std::optional<QDateTime> Defaults::dateValue(const QString& key) const {
    const auto v = value(key);
    if (v.typeId() != QMetaType::QDateTime) return std::nullopt;
    return v.toDateTime();
}

std::optional<QVariantList> Defaults::arrayValue(const QString& key) const {
    const auto v = value(key);
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> Defaults::dictionaryValue(const QString& key) const {
    const auto v = value(key);
    if (v.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return v.toMap();
}

std::optional<QStringList> Defaults::stringArrayValue(const QString& key) const {
    const auto items = arrayValue(key);
    if (!items) return std::nullopt;
    QStringList strings;
    for (const auto& item : *items) {
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        strings.append(item.toString());
    }
    return strings;
}

void Defaults::set(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        remove(key);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_values.insert(key, normalized(value));
        m_undecodable.remove(key);
        save();
    }
    Q_EMIT changed(key);
}

void Defaults::remove(const QString& key) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_values.remove(key)) return;
        m_undecodable.remove(key);
        save();
    }
    Q_EMIT changed(key);
}

std::optional<Defaults::Unreadable> Defaults::unreadable() const {
    std::lock_guard lock(m_mutex);
    return m_unreadable;
}

QString Defaults::lastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

// An atomic save links its finished file under "<name>.XXXXXX" and then renames it; a kill between
// the two leaves that copy beside the settings. Only the one instance that owns the settings loads
// them writable, so no save of its own is under way here.
void Defaults::removeLeftoverSaves() {
    const QFileInfo info(m_filePath);
    QDir folder = info.absoluteDir();
    const QRegularExpression leftover(u'^' + QRegularExpression::escape(info.fileName()) +
                                      QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (leftover.match(name).hasMatch()) folder.remove(name);
}

void Defaults::load() {
    if (m_filePath.isEmpty()) return;
    if (!m_readOnly) removeLeftoverSaves();
    if (!QFileInfo::exists(m_filePath)) return;
    QFile file(m_filePath);
    QJsonParseError error{};
    QJsonDocument document;
    const bool opened = file.open(QIODevice::ReadOnly);
    if (opened) document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!opened || file.error() != QFileDevice::NoError || error.error != QJsonParseError::NoError ||
        !document.isObject()) {
        if (m_readOnly) return;
        setAside(opened ? QStringLiteral("it isn’t valid JSON") : file.errorString());
        return;
    }
    const auto object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (auto decoded = decode(it.value())) {
            m_values.insert(it.key(), *decoded);
        } else {
            // Reads as null here, and goes back to the file as it came.
            m_values.insert(it.key(), QVariant::fromValue(nullptr));
            m_undecodable.insert(it.key(), it.value());
        }
    }
}

void Defaults::setAside(const QString& reason) {
    // Every setting, context and learned term is in this one file: never write over one that
    // could not be read. Moved aside it is kept for the user; if it cannot move, nothing is saved.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = m_filePath + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = m_filePath + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(n);
    m_unreadable = Unreadable{reason, {}};
    if (QFile::rename(m_filePath, aside)) {
        m_unreadable->keptAs = aside;
        qCCritical(Diagnostics::lifecycle()).noquote()
            << "The settings file couldn’t be read (" + reason + "), so it was set aside as"
            << Diagnostics::withoutHome(aside);
        return;
    }
    m_saveRefused = true;
    m_lastError = QStringLiteral("The settings file couldn’t be read, so changes aren’t saved.");
    qCCritical(Diagnostics::lifecycle()).noquote()
        << "The settings file couldn’t be read (" + reason + ") nor set aside; changes aren’t saved";
}

void Defaults::save() {
    if (m_filePath.isEmpty() || m_saveRefused) return;
    // Contexts, vocabulary and learned terms live here: the owner's only, like the data root.
    (void)PrivateFiles::makeFolder(QFileInfo(m_filePath).absolutePath());
    QJsonObject object;
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        const auto raw = m_undecodable.constFind(it.key());
        object[it.key()] = raw != m_undecodable.constEnd() ? *raw : encode(it.value());
    }
    QSaveFile file(m_filePath);
    // Unbuffered: a buffered write that fails for want of space only at commit is reported as done,
    // and the settings would be replaced by an empty file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        m_lastError = file.errorString();
        return;
    }
    m_lastError.clear();
}

}  // namespace quillora
