/*
 * Hands QML the controller and the application's state, together with the values this page works
 * out itself. The appearance index and the login detail depend on the state and are read again on
 * changed; the choices and the updates text are CONSTANT because they depend on no object. The
 * controller is only passed through, and nothing here calls it.
 */
#pragma once

#include "app/pages/page_controller.h"
#include "app/pages/page_wiring.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The General page's own decisions: the appearance choices and the open-at-login detail, both
// from the application's states.
class GeneralSettingsBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(quillora::AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    // {value, label} in the order of the picker.
    Q_PROPERTY(QVariantList appearances READ appearances CONSTANT)
    Q_PROPERTY(int appearanceIndex READ appearanceIndex NOTIFY changed)
    Q_PROPERTY(QString loginDetail READ loginDetail NOTIFY changed)
    Q_PROPERTY(QString updatesDetail READ updatesDetail CONSTANT)

public:
    explicit GeneralSettingsBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);
    [[nodiscard]] AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    [[nodiscard]] static QVariantList appearances();
    [[nodiscard]] int appearanceIndex() const;
    [[nodiscard]] QString loginDetail() const;
    [[nodiscard]] static QString updatesDetail();

Q_SIGNALS:
    void controllerChanged();
    void appStateChanged();
    // Sent when the state reports a change and also when it is replaced.
    void changed();

private:
    // Keyed by the addresses of the fields below; its destructor disconnects whatever is still
    // watched.
    PageWiring m_wiring{this};
    QPointer<PageController> m_controller;
    QPointer<AppState> m_appState;
};

}  // namespace quillora
