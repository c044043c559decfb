#pragma once

#include "app/indicator/capsule_model.h"
#include "app/pages/page_controller.h"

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
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(QString instruction READ instruction NOTIFY changed)
    Q_PROPERTY(bool showsRhythm READ showsRhythm NOTIFY changed)
    // "capsule", "transcript", "message" or "".
    Q_PROPERTY(QString area READ area NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool tryAgainEnabled READ tryAgainEnabled NOTIFY changed)
    Q_PROPERTY(QStringList keys READ keys NOTIFY changed)
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(quillora::CapsuleModel* capsule READ capsule CONSTANT)

public:
    static constexpr const char* unavailableText = "Available once everything above is ready.";

    explicit PracticeSectionBackend(QObject* parent = nullptr);

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);

    [[nodiscard]] bool ready() const { return m_controller && m_controller->isReady(); }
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
    void changed();

private:
    [[nodiscard]] bool hidden() const;
    void followPresentation();

    QPointer<PageController> m_controller;
    CapsuleModel m_capsule;
    std::vector<QMetaObject::Connection> m_connections;
};

}  // namespace quillora
