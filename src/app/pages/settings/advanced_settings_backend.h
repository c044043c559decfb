#pragma once

#include "app/pages/page_controller.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace quillora {

class PearlFeaturesProvider;

// The Advanced page: the orb's two motion settings, the guided voice calibration with its preview,
// the three models' rows and the acknowledgements. Its own state is the open acknowledgements
// sheet. Main thread.
class AdvancedSettingsBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(bool showingAcknowledgements MEMBER m_showingAcknowledgements NOTIFY showingAcknowledgementsChanged)
    Q_PROPERTY(bool calibrating READ calibrating NOTIFY changed)
    Q_PROPERTY(QString calibrationDetail READ calibrationDetail NOTIFY changed)
    Q_PROPERTY(bool showsReset READ showsReset NOTIFY changed)
    Q_PROPERTY(bool resetEnabled READ resetEnabled NOTIFY changed)
    Q_PROPERTY(bool calibrateEnabled READ calibrateEnabled NOTIFY changed)
    Q_PROPERTY(double calibrationElapsed READ calibrationElapsed NOTIFY changed)
    Q_PROPERTY(double calibrationTotal READ calibrationTotal NOTIFY changed)
    Q_PROPERTY(QString speechDetail READ speechDetail NOTIFY changed)
    Q_PROPERTY(bool showsArmenian READ showsArmenian NOTIFY changed)
    Q_PROPERTY(QObject* features READ features CONSTANT)

public:
    explicit AdvancedSettingsBackend(QObject* parent = nullptr);

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);

    [[nodiscard]] bool calibrating() const;
    [[nodiscard]] QString calibrationDetail() const;
    // A calibration is stored for the microphone recording would use.
    [[nodiscard]] bool calibrated() const;
    [[nodiscard]] bool showsReset() const { return !calibrating() && calibrated(); }
    [[nodiscard]] bool resetEnabled() const;
    [[nodiscard]] bool calibrateEnabled() const;
    [[nodiscard]] double calibrationElapsed() const;
    // 3 seconds in the room stage, 15 in every other.
    [[nodiscard]] double calibrationTotal() const;
    [[nodiscard]] QString speechDetail() const;
    [[nodiscard]] bool showsArmenian() const;
    [[nodiscard]] QObject* features() const;

    Q_INVOKABLE void revealSpeechModel();

Q_SIGNALS:
    void controllerChanged();
    void showingAcknowledgementsChanged();
    void changed();

private:
    QPointer<PageController> m_controller;
    bool m_showingAcknowledgements = false;
    PearlFeaturesProvider* m_features = nullptr;
    std::vector<QMetaObject::Connection> m_connections;
};

}  // namespace quillora
