#pragma once

#include "app/pages/page_controller.h"
#include "app/pages/page_wiring.h"
#include "kit/history/history_error.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The Storage page: what is kept and how much, the way to the dictations, export and deletion of
// the whole history, and the alert for every history error while it shows. Its own state is the
// open delete confirmation. Main thread.
class StorageSettingsBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The controller's actions and states; the counts and the error come from the two histories.
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(quillora::AppState* appState READ appState WRITE setAppState NOTIFY inputsChanged)
    Q_PROPERTY(quillora::HistoryModel* history READ history WRITE setHistory NOTIFY inputsChanged)
    Q_PROPERTY(quillora::HistoryModel* recordings READ recordings WRITE setRecordings NOTIFY inputsChanged)
    Q_PROPERTY(bool confirmingClear READ confirmingClear WRITE setConfirmingClear NOTIFY confirmingClearChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY countsChanged)
    Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY changed)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY changed)
    Q_PROPERTY(QString clearDetail READ clearDetail NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit StorageSettingsBackend(QObject* parent = nullptr) : QObject(parent) {}

    // The counts line: "12 dictations · 2 recordings · 3.1 MB of audio", recordings only when any.
    [[nodiscard]] static QString summary(int dictations, int recordings, qint64 bytes);

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);
    [[nodiscard]] AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    [[nodiscard]] HistoryModel* history() const { return m_history; }
    void setHistory(HistoryModel* history);
    [[nodiscard]] HistoryModel* recordings() const { return m_recordings; }
    void setRecordings(HistoryModel* recordings);
    [[nodiscard]] bool confirmingClear() const { return m_confirmingClear; }
    void setConfirmingClear(bool confirming);

    [[nodiscard]] bool anythingStored() const;
    [[nodiscard]] bool busy() const;
    [[nodiscard]] QString summary() const;
    [[nodiscard]] bool exportEnabled() const;
    [[nodiscard]] bool clearEnabled() const;
    [[nodiscard]] QString clearDetail() const;
    [[nodiscard]] QString error() const;

    Q_INVOKABLE void showDictations();
    Q_INVOKABLE void exportAll();
    Q_INVOKABLE void deleteAll();
    // However the error alert closes, the message goes.
    Q_INVOKABLE void dismissError();

Q_SIGNALS:
    void controllerChanged();
    void inputsChanged();
    void confirmingClearChanged();
    // The states or the counts changed.
    void changed();
    void countsChanged();
    void errorChanged();

private:
    // Connects a history's counts, for the Dictations and the Recordings model alike.
    void watchCounts(const QPointer<HistoryModel>& field, HistoryModel* history);

    PageWiring m_wiring{this};
    QPointer<PageController> m_controller;
    QPointer<AppState> m_appState;
    QPointer<HistoryModel> m_history;
    QPointer<HistoryModel> m_recordings;
    bool m_confirmingClear = false;
};

}  // namespace quillora
