#pragma once

#include "app/pages/page_controller.h"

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
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(bool confirmingClear READ confirmingClear WRITE setConfirmingClear NOTIFY confirmingClearChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY changed)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY changed)
    Q_PROPERTY(QString clearDetail READ clearDetail NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    explicit StorageSettingsBackend(QObject* parent = nullptr) : QObject(parent) {}

    // The counts line: "12 dictations · 2 recordings · 3.1 MB of audio", recordings only when any.
    [[nodiscard]] static QString summary(int dictations, int recordings, qint64 bytes);

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);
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
    void confirmingClearChanged();
    void changed();

private:
    QPointer<PageController> m_controller;
    bool m_confirmingClear = false;
    std::vector<QMetaObject::Connection> m_connections;
};

}  // namespace quillora
