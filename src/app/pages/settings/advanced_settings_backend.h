/*
 * Exposes the page's models to QML as settable properties and derives the shown texts, flags and
 * times from them. The derived values are grouped by notify signal: calibration and its buttons
 * under changed, the speech model's text under speechChanged, the Armenian row under
 * armenianChanged. A new derived property must name the signal its models are forwarded to, or its
 * bindings go stale. The inputs may be set in any order, since no setter depends on another.
 */
#pragma once

#include "app/pages/page_controller.h"
#include "app/pages/page_wiring.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// Declared without its header because only a pointer is kept here; the source file includes the
// full type.
class PearlFeaturesProvider;

// The Advanced page: the orb's two motion settings, the guided voice calibration with its preview,
// the three models' rows and the acknowledgements. Its own state is the open acknowledgements
// sheet. Main thread.
class AdvancedSettingsBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The controller's states and actions; what the page shows comes from the models below.
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(quillora::AppState* appState READ appState WRITE setAppState NOTIFY inputsChanged)
    Q_PROPERTY(quillora::CaptureModel* capture READ capture WRITE setCapture NOTIFY inputsChanged)
    Q_PROPERTY(
        quillora::MicrophoneCheck* microphoneCheck READ microphoneCheck WRITE setMicrophoneCheck NOTIFY inputsChanged)
    Q_PROPERTY(quillora::ModelSetupModel* speech READ speech WRITE setSpeech NOTIFY inputsChanged)
    Q_PROPERTY(quillora::ModelFiles* armenianFiles READ armenianFiles WRITE setArmenianFiles NOTIFY inputsChanged)
    Q_PROPERTY(quillora::LanguageSettings* languages READ languages WRITE setLanguages NOTIFY inputsChanged)
    Q_PROPERTY(bool showingAcknowledgements MEMBER m_showingAcknowledgements NOTIFY showingAcknowledgementsChanged)
    Q_PROPERTY(bool calibrating READ calibrating NOTIFY changed)
    Q_PROPERTY(QString calibrationDetail READ calibrationDetail NOTIFY changed)
    Q_PROPERTY(bool showsReset READ showsReset NOTIFY changed)
    Q_PROPERTY(bool resetEnabled READ resetEnabled NOTIFY changed)
    Q_PROPERTY(bool calibrateEnabled READ calibrateEnabled NOTIFY changed)
    Q_PROPERTY(double calibrationElapsed READ calibrationElapsed NOTIFY changed)
    Q_PROPERTY(double calibrationTotal READ calibrationTotal NOTIFY changed)
    Q_PROPERTY(QString speechDetail READ speechDetail NOTIFY speechChanged)
    Q_PROPERTY(bool showsArmenian READ showsArmenian NOTIFY armenianChanged)
    Q_PROPERTY(QObject* features READ features CONSTANT)

public:
    explicit AdvancedSettingsBackend(QObject* parent = nullptr);

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);
    [[nodiscard]] AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    [[nodiscard]] CaptureModel* capture() const { return m_capture; }
    void setCapture(CaptureModel* capture);
    [[nodiscard]] MicrophoneCheck* microphoneCheck() const { return m_check; }
    void setMicrophoneCheck(MicrophoneCheck* check);
    [[nodiscard]] ModelSetupModel* speech() const { return m_speech; }
    void setSpeech(ModelSetupModel* speech);
    [[nodiscard]] ModelFiles* armenianFiles() const { return m_armenian; }
    void setArmenianFiles(ModelFiles* files);
    [[nodiscard]] LanguageSettings* languages() const { return m_languages; }
    void setLanguages(LanguageSettings* languages);

    [[nodiscard]] bool calibrating() const;
    [[nodiscard]] QString calibrationDetail() const;
    // A calibration is stored for the microphone recording would use.
    [[nodiscard]] bool calibrated() const;
    // Hidden while a calibration runs, even if an earlier one is stored.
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
    // Shared by the six model properties, so replacing one model makes bindings to all six read
    // again.
    void inputsChanged();
    void showingAcknowledgementsChanged();
    // The controller's states, the capture or the calibration changed.
    void changed();
    void speechChanged();
    // Comes from two sources, the Armenian files' state and the chosen languages, because
    // showsArmenian depends on both.
    void armenianChanged();

private:
    // Groups are keyed by the addresses of the pointer fields below, so a setter must pass the
    // same field to rewire and watch; with different keys the old connections would outlive the
    // replacement. It is destroyed before the QObject base and disconnects what is left.
    PageWiring m_wiring{this};
    // None of these objects is owned. Each pointer becomes null when its object is destroyed, so
    // code must test it before use.
    QPointer<PageController> m_controller;
    QPointer<AppState> m_appState;
    QPointer<CaptureModel> m_capture;
    QPointer<MicrophoneCheck> m_check;
    QPointer<ModelSetupModel> m_speech;
    QPointer<ModelFiles> m_armenian;
    QPointer<LanguageSettings> m_languages;
    // Written by QML through the MEMBER property, whose generated setter sends the notify signal
    // only when the value differs.
    bool m_showingAcknowledgements = false;
    // Set once in the constructor, which is why the features property can be CONSTANT; only the
    // capture inside it changes.
    PearlFeaturesProvider* m_features = nullptr;
};

}  // namespace quillora
