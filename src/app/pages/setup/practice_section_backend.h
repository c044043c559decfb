#pragma once

#include "app/indicator/capsule_model.h"
#include "app/pages/page_controller.h"
#include "app/pages/page_wiring.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The practice box of the Setup page: what it shows of the practice dictation (the rhythm
// explainer, the capsule drawn in the box, or the transcript with its message) and "Try Again". It
// runs nothing itself. Main thread.
class PracticeSectionBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The controller's states, its practice start and the capsule's buttons; what the box shows
    // comes from the models below.
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(quillora::AppState* appState READ appState WRITE setAppState NOTIFY inputsChanged)
    Q_PROPERTY(quillora::ShortcutSettings* shortcuts READ shortcuts WRITE setShortcuts NOTIFY inputsChanged)
    Q_PROPERTY(quillora::PracticeModel* practice READ practice WRITE setPractice NOTIFY inputsChanged)
    Q_PROPERTY(quillora::DictationPresenter* presenter READ presenter WRITE setPresenter NOTIFY inputsChanged)
    Q_PROPERTY(quillora::CaptureModel* capture READ capture WRITE setCapture NOTIFY inputsChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString instruction READ instruction NOTIFY changed)
    Q_PROPERTY(bool showsRhythm READ showsRhythm NOTIFY changed)
    // "capsule", "transcript", "message" or "".
    Q_PROPERTY(QString area READ area NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool tryAgainEnabled READ tryAgainEnabled NOTIFY changed)
    Q_PROPERTY(QStringList keys READ keys NOTIFY shortcutChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY shortcutChanged)
    Q_PROPERTY(quillora::CapsuleModel* capsule READ capsule CONSTANT)

public:
    static constexpr const char* unavailableText = "Available once everything above is ready.";

    explicit PracticeSectionBackend(QObject* parent = nullptr);

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);
    [[nodiscard]] AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    [[nodiscard]] ShortcutSettings* shortcuts() const { return m_shortcuts; }
    void setShortcuts(ShortcutSettings* shortcuts);
    [[nodiscard]] PracticeModel* practice() const { return m_practice; }
    void setPractice(PracticeModel* practice);
    [[nodiscard]] DictationPresenter* presenter() const { return m_presenter; }
    void setPresenter(DictationPresenter* presenter);
    [[nodiscard]] CaptureModel* capture() const { return m_capture; }
    void setCapture(CaptureModel* capture);

    [[nodiscard]] bool ready() const { return m_appState && m_appState->isReady(); }
    [[nodiscard]] QString instruction() const;
    [[nodiscard]] bool showsRhythm() const;
    [[nodiscard]] QString area() const;
    [[nodiscard]] QString text() const;
    [[nodiscard]] QString message() const;
    [[nodiscard]] bool tryAgainEnabled() const;
    [[nodiscard]] QStringList keys() const;
    [[nodiscard]] QString mode() const;
    [[nodiscard]] CapsuleModel* capsule() { return &m_capsule; }

    Q_INVOKABLE void tryAgain();

Q_SIGNALS:
    void controllerChanged();
    void inputsChanged();
    void changed();
    void shortcutChanged();

private:
    [[nodiscard]] bool hidden() const;
    void followPresentation();

    PageWiring m_wiring{this};
    QPointer<PageController> m_controller;
    QPointer<AppState> m_appState;
    QPointer<ShortcutSettings> m_shortcuts;
    QPointer<PracticeModel> m_practice;
    QPointer<DictationPresenter> m_presenter;
    QPointer<CaptureModel> m_capture;
    CapsuleModel m_capsule;
};

}  // namespace quillora
