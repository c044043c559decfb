#pragma once

#include "app/controller/file_manager.h"
#include "app/controller/panels.h"
#include "app/flow/dictation_presenter.h"
#include "app/models/everywhere_settings.h"
#include "app/models/history_model.h"
#include "app/models/privacy_model.h"
#include "context/contexts_model.h"
#include "foundation/defaults.h"
#include "foundation/event_log.h"
#include "kit/history/transcription_queue.h"
#include "kit/models/model_error.h"
#include "support/private_bus.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace quillora::test {

// File panels that answer as the test scripts them: each call takes the next answer; with none
// left the panel stays open until the test answers it.
class ScriptedPanels final : public Panels {
public:
    std::vector<SavePanelRequest> saves;
    std::vector<OpenPanelRequest> opens;
    std::deque<std::optional<QUrl>> saveAnswers;
    std::deque<std::optional<QList<QUrl>>> openAnswers;
    std::vector<Opened> waiting;

    void save(const SavePanelRequest& request, Saved done) override;
    void open(const OpenPanelRequest& request, Opened done) override;
};

// The desktop's file manager service, answering ShowItems by noting the items.
class FakeFileManager1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId);
};

// A private bus with the fake file manager on it and the application's client of it.
class FileManagerOnBus {
public:
    FileManagerOnBus();
    ~FileManagerOnBus();
    [[nodiscard]] bool ready() const { return m_ready; }
    // The local paths of every ShowItems call, waiting a while for the first.
    [[nodiscard]] QStringList shownPaths(bool waitForOne = true) const;

    PrivateBus bus;
    FakeFileManager1 service;
    std::unique_ptr<DBusFileManager> files;

private:
    QDBusConnection m_server{QString()};
    bool m_ready = false;
};

// Speech that holds every transcription until it is stopped, so a test can cancel a running one.
class HeldSpeech final : public SpeechTranscribing {
public:
    int started = 0;
    QCoro::Task<std::expected<void, SpeechFailure>> ensureLoaded(QList<Language>) override;
    QCoro::Task<std::expected<Recognition, SpeechFailure>> transcribe(QString, QString, QList<Language>, OnUpdate,
                                                                      std::stop_token) override;
    QCoro::Task<std::expected<void, SpeechFailure>> transcribeParts(QString, PartsRequest, OnPart,
                                                                    std::stop_token stop) override;
};

// The collaborators of the controller's history actions over a real store in a temporary root.
class ActionFixture : public ::testing::Test {
public:
    // Turns the event loop until `done` holds; false after a generous wait.
    static bool eventually(const std::function<bool()>& done, int milliseconds = 20000);

protected:
    ActionFixture();
    ~ActionFixture() override;
    // A saved entry of the given kind, dated `at`, with a spoken recording when `audio` is set.
    HistoryEntryPtr add(HistoryKind kind, const QString& transcript, bool audio = false,
                        const QDateTime& at = QDateTime::currentDateTime());
    // The event log's lines of one event, in order.
    QList<QJsonObject> events(const QString& name);
    // Makes SQLite refuse a statement from the next one on, as a failing disk would.
    void failWhen(const QString& trigger, const QString& when);
    [[nodiscard]] QStringList audioFiles() const;

    TempFolder root;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    std::unique_ptr<HistoryModel> history;
    std::unique_ptr<HistoryModel> recordings;
    std::shared_ptr<HeldSpeech> speech = std::make_shared<HeldSpeech>();
    bool queueMayRun = false;
    int resumes = 0;  // how often the queue asked whether it may run
    std::unique_ptr<TranscriptionQueue> queue;
    DictationPresenter presenter{nullptr, {}, {}};
    std::unique_ptr<EventLog> log;
    ScriptedPanels panels;
    bool busy = false;
};

}  // namespace quillora::test
