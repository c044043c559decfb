#include "action_fixtures.h"

#include "foundation/uuid_text.h"
#include "support/event_records.h"
#include "support/spoken_recording.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace quillora::test {

void ScriptedPanels::save(const SavePanelRequest& request, Saved done) {
    saves.push_back(request);
    if (saveAnswers.empty()) return;
    const auto answer = saveAnswers.front();
    saveAnswers.pop_front();
    done(answer);
}

void ScriptedPanels::open(const OpenPanelRequest& request, Opened done) {
    opens.push_back(request);
    if (openAnswers.empty()) {
        waiting.push_back(std::move(done));
        return;
    }
    const auto answer = openAnswers.front();
    openAnswers.pop_front();
    done(answer);
}

void FakeFileManager1::ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }

FileManagerOnBus::FileManagerOnBus() {
    if (!bus.isRunning()) return;
    m_server = bus.connect(QStringLiteral("file-manager"));
    m_ready = m_server.registerObject(DBusFileManager::path, &service, QDBusConnection::ExportAllSlots) &&
              m_server.registerService(DBusFileManager::service);
    files = std::make_unique<DBusFileManager>(bus.connect(QStringLiteral("application")));
}

FileManagerOnBus::~FileManagerOnBus() {
    m_server.unregisterObject(DBusFileManager::path);
    m_server.unregisterService(DBusFileManager::service);
}

QStringList FileManagerOnBus::shownPaths(bool waitForOne) const {
    if (waitForOne) ActionFixture::eventually([&] { return !service.shown.isEmpty(); }, 10000);
    QStringList paths;
    for (const QStringList& uris : service.shown)
        for (const QString& uri : uris) paths << QUrl(uri).toLocalFile();
    return paths;
}

QCoro::Task<std::expected<void, SpeechFailure>> HeldSpeech::ensureLoaded(QList<Language>) { co_return {}; }

QCoro::Task<std::expected<Recognition, SpeechFailure>> HeldSpeech::transcribe(QString, QString, QList<Language>,
                                                                              OnUpdate, std::stop_token) {
    co_return std::unexpected(SpeechFailure(EngineError::busy));
}

QCoro::Task<std::expected<void, SpeechFailure>> HeldSpeech::transcribeParts(QString, PartsRequest, OnPart,
                                                                            std::stop_token stop) {
    ++started;
    while (!stop.stop_requested()) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return std::unexpected(SpeechFailure(ModelError(Cancellation{})));
}

ActionFixture::ActionFixture() {
    history = std::make_unique<HistoryModel>(root.path());
    recordings = std::make_unique<HistoryModel>(
        *history, HistoryFilter{false, HistoryFilter::Project::any(), HistoryKind::recording, std::nullopt});
    queue = std::make_unique<TranscriptionQueue>([this] { return history->store(); }, TranscriptionPipeline(speech),
                                                 [](const HistoryEntry&) {
                                                     TranscriptionJob job;
                                                     job.languages = {Language::english};
                                                     return job;
                                                 },
                                                 [this] {
                                                     ++resumes;
                                                     return queueMayRun;
                                                 });
    log = std::make_unique<EventLog>(root.filePath(QStringLiteral("Logs")), QStringLiteral("test"));
}

ActionFixture::~ActionFixture() {
    queue->pause();
    eventually([&] { return !queue->isRunning(); }, 5000);
    log->flush();
}

bool ActionFixture::eventually(const std::function<bool()>& done, int milliseconds) {
    return test::waitUntil(done, std::chrono::milliseconds(milliseconds), QEventLoop::AllEvents, 10, 2);
}

HistoryEntryPtr ActionFixture::add(HistoryKind kind, const QString& transcript, bool audio, const QDateTime& at) {
    HistoryStore& store = *history->store();
    auto entry = *store.create(QUuid::createUuid(), kind);
    entry->setTimestamp(at);
    entry->setTranscript(transcript);
    entry->setState(kind == HistoryKind::recording ? DictationStatus::transcribed : DictationStatus::pasteSent);
    EXPECT_TRUE(store.save());
    if (audio) {
        EXPECT_TRUE(writeSpokenRecording(store.audioURL(entry->id()), transcript));
    }
    history->refresh();
    recordings->refresh();
    return entry;
}

QList<QJsonObject> ActionFixture::events(const QString& name) { return eventRecords(*log, name); }

void ActionFixture::failWhen(const QString& trigger, const QString& when) {
    const QString connection = QStringLiteral("fail-") + trigger;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QDir(root.path()).filePath(QStringLiteral("History.store")));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(
            QStringLiteral("CREATE TRIGGER %1 %2 BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END").arg(trigger, when)))
            << query.lastError().text().toStdString();
    }
    QSqlDatabase::removeDatabase(connection);
}

QStringList ActionFixture::audioFiles() const {
    return QDir(history->store()->audioDirectory()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
}

}  // namespace quillora::test
