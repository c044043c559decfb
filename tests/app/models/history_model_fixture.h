#pragma once

#include "app/models/history_model.h"
#include "kit/history/history_store.h"
#include "support/spoken_recording.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>

namespace quillora::test {

// One row of a fixture, written through a real store.
struct Row {
    QDateTime timestamp;
    HistoryKind kind = HistoryKind::dictation;
    DictationStatus status = DictationStatus::pasteSent;
    QString transcript = QStringLiteral("A dictation");
    std::optional<QString> project = std::nullopt;
    std::optional<QByteArray> situation = std::nullopt;
    QUuid id = QUuid::createUuid();
};

// Local time is pinned to a zone with a daylight-saving change, so day keys are the same everywhere.
inline void pinTimeZone() {
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
}

inline QDateTime berlin(int year, int month, int day, int hour, int minute = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

inline HistoryEntryPtr entryOf(const Row& row) {
    auto entry = std::make_shared<HistoryEntry>(row.id, row.timestamp, 1.0, row.transcript,
                                                DictationStatuses::rawValue(row.status), QString());
    entry->setRecordKind(row.kind);
    entry->setProject(row.project);
    entry->setSituation(row.situation);
    return entry;
}

inline void insert(HistoryStore& store, const std::vector<Row>& rows) {
    for (const auto& row : rows) store.context().insert(entryOf(row));
    ASSERT_TRUE(store.save().has_value());
}

// Writes the rows into the store under `root` and closes it again, as an earlier run would.
inline void writeStore(const QString& root, const std::vector<Row>& rows) {
    auto store = HistoryStore::open(root);
    ASSERT_TRUE(store) << store.error().errorDescription().toStdString();
    insert(**store, rows);
}

// `count` dictations a minute apart, newest first from `newest`.
inline std::vector<Row> dictations(int count, const QDateTime& newest = berlin(2026, 6, 1, 12)) {
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) rows.push_back({.timestamp = newest.addSecs(-60 * i)});
    return rows;
}

// Counts every change signal of a model, to check that only the expected ones fired.
class ModelSpies {
public:
    explicit ModelSpies(HistoryModel& model) {
        add("entries", model, &HistoryModel::entriesChanged);
        add("days", model, &HistoryModel::daysChanged);
        add("storageBytes", model, &HistoryModel::storageBytesChanged);
        add("playingID", model, &HistoryModel::playingIDChanged);
        add("limit", model, &HistoryModel::limitChanged);
        add("search", model, &HistoryModel::searchChanged);
        add("filter", model, &HistoryModel::filterChanged);
        add("attentionCount", model, &HistoryModel::attentionCountChanged);
        add("inProgressCount", model, &HistoryModel::inProgressCountChanged);
        add("hasMore", model, &HistoryModel::hasMoreChanged);
        add("storedCount", model, &HistoryModel::storedCountChanged);
        add("selectedID", model, &HistoryModel::selectedIDChanged);
        add("error", model, &HistoryModel::errorChanged);
    }
    [[nodiscard]] int count(const std::string& name) const { return int(m_spies.at(name)->count()); }
    // Every signal's count, leaving out those that fired none.
    [[nodiscard]] std::map<std::string, int> fired() const {
        std::map<std::string, int> result;
        for (const auto& [name, spy] : m_spies)
            if (spy->count() > 0) result[name] = int(spy->count());
        return result;
    }
    void clear() {
        for (auto& [name, spy] : m_spies) spy->clear();
    }

private:
    template <typename Signal>
    void add(const std::string& name, HistoryModel& model, Signal signal) {
        m_spies[name] = std::make_unique<QSignalSpy>(&model, signal);
    }
    std::map<std::string, std::unique_ptr<QSignalSpy>> m_spies;
};

}  // namespace quillora::test
