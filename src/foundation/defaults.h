#pragma once

#include "foundation/setting.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace quillora {

// The typed user-defaults store. Values keep their type: null, bool, integer (qint64), double,
// string, data (QByteArray), date (QDateTime), array (QVariantList) and dictionary (QVariantMap)
// are kept apart, so a string stored where a bool is expected reads back as a string and the
// typed readers answer nullopt. Keys are used exactly as given; "/" and "." are ordinary characters.
//
// A file-backed store writes one JSON file atomically on every change; `inMemory()` is its twin
// for tests. A file that cannot be read or parsed is set aside as "<file>.damaged-<time>" and the
// store starts empty; one that cannot be moved either is never written over. Safe to call from
// any thread; `changed` is emitted on the calling thread.
class Defaults : public QObject {
    Q_OBJECT
public:
    // An empty path keeps everything in memory.
    explicit Defaults(QString filePath = {}, QObject* parent = nullptr);
    ~Defaults() override;

    [[nodiscard]] static std::unique_ptr<Defaults> inMemory() { return std::make_unique<Defaults>(); }
    // The file's values for a process that must leave the file as it is: a damaged file is not
    // set aside, and changes stay in memory.
    [[nodiscard]] static std::unique_ptr<Defaults> readOnly(const QString& filePath);
    // "<config folder>/Quillora/Defaults.json"
    [[nodiscard]] static QString standardFilePath();

    [[nodiscard]] bool contains(const QString& key) const;
    // An invalid QVariant when missing; a null value is a QVariant holding std::nullptr_t.
    [[nodiscard]] QVariant value(const QString& key) const;
    [[nodiscard]] QStringList keys() const;

    [[nodiscard]] std::optional<bool> boolValue(const QString& key) const;
    [[nodiscard]] std::optional<qint64> integerValue(const QString& key) const;
    // Integers read as doubles too, as a number is a number.
    [[nodiscard]] std::optional<double> doubleValue(const QString& key) const;
    [[nodiscard]] std::optional<QString> stringValue(const QString& key) const;
    [[nodiscard]] std::optional<QByteArray> dataValue(const QString& key) const;
    [[nodiscard]] std::optional<QDateTime> dateValue(const QString& key) const;
    [[nodiscard]] std::optional<QVariantList> arrayValue(const QString& key) const;
    [[nodiscard]] std::optional<QVariantMap> dictionaryValue(const QString& key) const;
    [[nodiscard]] std::optional<QStringList> stringArrayValue(const QString& key) const;

    // Ints of any width become qint64, floats become double, QStringList becomes an array.
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // A setting's stored value, nullopt when missing or stored as another type.
    template <typename T>
    [[nodiscard]] std::optional<T> stored(const Setting<T>& setting) const;
    // A setting's stored value, or its fallback.
    template <typename T>
    [[nodiscard]] T read(const Setting<T>& setting) const {
        return stored(setting).value_or(setting.fallback);
    }
    template <typename T>
    void write(const Setting<T>& setting, const std::type_identity_t<T>& value) {
        if constexpr (std::is_same_v<T, QVariant>)
            set(setting.key, value);
        else
            set(setting.key, QVariant::fromValue(value));
    }
    template <typename T>
    [[nodiscard]] bool contains(const Setting<T>& setting) const {
        return contains(setting.key);
    }
    template <typename T>
    void remove(const Setting<T>& setting) {
        remove(setting.key);
    }

    [[nodiscard]] QString filePath() const { return m_filePath; }

    // A file found unreadable when the store was made: why, and where it was moved; `keptAs` is
    // empty when it couldn't be moved (and so is never written over).
    struct Unreadable {
        QString reason;
        QString keptAs;
        friend bool operator==(const Unreadable&, const Unreadable&) = default;
    };
    [[nodiscard]] std::optional<Unreadable> unreadable() const;

    // The last write error, empty when the last write succeeded.
    [[nodiscard]] QString lastError() const;

    // Canonical form of a value as stored; exposed for the store's own tests.
    [[nodiscard]] static QVariant normalized(const QVariant& value);

Q_SIGNALS:
    void changed(const QString& key);

private:
    void load();
    void removeLeftoverSaves();
    void setAside(const QString& reason);
    void save();

    QString m_filePath;
    mutable std::mutex m_mutex;
    QVariantMap m_values;
    // Entries this build cannot decode (a newer build's types), kept as read so a write keeps them.
    QMap<QString, QJsonValue> m_undecodable;
    QString m_lastError;
    std::optional<Unreadable> m_unreadable;
    // The file on disk could not be read nor moved aside, so it is never written over.
    bool m_saveRefused = false;
    bool m_readOnly = false;
};

template <typename T>
std::optional<T> Defaults::stored(const Setting<T>& setting) const {
    if constexpr (std::is_same_v<T, bool>)
        return boolValue(setting.key);
    else if constexpr (std::is_same_v<T, qint64>)
        return integerValue(setting.key);
    else if constexpr (std::is_same_v<T, double>)
        return doubleValue(setting.key);
    else if constexpr (std::is_same_v<T, QString>)
        return stringValue(setting.key);
    else if constexpr (std::is_same_v<T, QByteArray>)
        return dataValue(setting.key);
    else if constexpr (std::is_same_v<T, QDateTime>)
        return dateValue(setting.key);
    else if constexpr (std::is_same_v<T, QVariantList>)
        return arrayValue(setting.key);
    else if constexpr (std::is_same_v<T, QVariantMap>)
        return dictionaryValue(setting.key);
    else if constexpr (std::is_same_v<T, QStringList>)
        return stringArrayValue(setting.key);
    else if constexpr (std::is_same_v<T, QVariant>)
        return contains(setting.key) ? std::optional(value(setting.key)) : std::nullopt;
    else
        static_assert(sizeof(T) == 0, "not a stored type of Defaults");
}

}  // namespace quillora
