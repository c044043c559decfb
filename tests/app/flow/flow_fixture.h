#pragma once

#include "app/flow/dictation_model.h"
#include "app/models/history_model.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"
#include "foundation/event_log.h"
#include "kit/history/history_store.h"
#include "support/event_records.h"
#include "support/fake_clock.h"
#include "support/flow_seams.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace quillora::test {

// Holds the history's write lock from a second connection, so that every save fails.
class StoreLock {
public:
    explicit StoreLock(const QString& path)
        : m_name(QStringLiteral("lock-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
        QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~StoreLock() {
        {
            auto db = QSqlDatabase::database(m_name);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }

private:
    QString m_name;
};

inline Capabilities everything(bool accessibility = true) {
    Capabilities capabilities;
    capabilities.permissions = {true, accessibility};
    GrantSet all;
    for (const auto grant : allGrants) all.insert(grant);
    capabilities.grants = Grants(all);
    capabilities.shortcutRegistered = true;
    return capabilities;
}

// A dictation model over scripted seams, a real history under a temporary root and a fake clock.
class FlowFixture : public ::testing::Test {
public:
    void SetUp() override { make(); }

    void make() {
        model.reset();
        ++generation;
        history = std::make_unique<HistoryModel>(root());
        events = std::make_unique<EventLog>(folder.filePath(QStringLiteral("Logs-%1").arg(generation)),
                                            QStringLiteral("test"));
        model = std::make_unique<DictationModel>(
            *history, seams.services(), *defaults, *events, folder.filePath(QStringLiteral("practice")),
            [this](bool shown) { indicator.append(shown); }, [this] { ++capturingChanges; }, [this] { ++ended; },
            flowClock());
        model->prepared();
    }

    // Opens every gate and lets the model and the seams' calls finish, so the seams can go.
    void drain() {
        seams.openGates();
        if (model) settle();
    }

    // Fresh seams and a fresh model, once the old seams' calls have all returned.
    void remake() {
        drain();
        seams = FlowSeams();
        make();
    }

    void TearDown() override { drain(); }

    [[nodiscard]] DictationEnvironment environment(bool accessibility = true) const {
        DictationEnvironment environment;
        environment.capabilities = everything(accessibility);
        return environment;
    }

    // Lets queued work run until the model is idle and no scripted call waits at an opened gate.
    bool settle(int milliseconds = 5000) {
        return QTest::qWaitFor([&] { return !model->busy() && seams.idle(); }, milliseconds);
    }

    // A press, the microphone running, `seconds` of recording and the release.
    void dictate(double seconds = 1.0, bool accessibility = true) {
        seams.capture->seconds = seconds;
        model->begin(environment(accessibility), clock.now());
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->session().state() == DictationState::recording; }, 2000));
        clock.advance(seconds);
        model->finish();
        settle();
    }

    [[nodiscard]] HistoryEntryPtr entry(const QUuid& id) const {
        const auto found = history->store()->entry(id);
        return found ? *found : nullptr;
    }
    [[nodiscard]] QString root() const { return folder.filePath(QStringLiteral("root-%1").arg(generation)); }
    [[nodiscard]] QString storePath() const { return QDir(root()).filePath(QStringLiteral("History.store")); }

    // The fake clock, except that a shown result never expires by itself: tests read it afterwards.
    [[nodiscard]] UptimeClock flowClock() const {
        const UptimeClock fake = clock.clock();
        return UptimeClock([fake] { return fake.now(); }, {},
                           [fake](UptimeClock::Duration duration, std::stop_token stop) -> QCoro::Task<bool> {
                               if (duration.count() != DictationPresenter::resultExpiry)
                                   co_return co_await fake.sleepAsync(duration, stop);
                               auto promise = std::make_shared<QPromise<void>>();
                               promise->start();
                               const QFuture<void> stopped = promise->future();
                               std::stop_callback wake(stop, [promise] { promise->finish(); });
                               co_await stopped;
                               co_return false;
                           });
    }

    // The "dictation" events written so far.
    QList<QJsonObject> dictationEvents() { return eventRecords(*events, QStringLiteral("dictation")); }

    TempFolder folder;
    FlowSeams seams;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    FakeClock clock;
    std::unique_ptr<HistoryModel> history;
    std::unique_ptr<EventLog> events;
    std::unique_ptr<DictationModel> model;
    std::unique_ptr<StoreLock> lock;
    QList<bool> indicator;
    int capturingChanges = 0;
    int ended = 0;
    int generation = 0;
};

}  // namespace quillora::test
