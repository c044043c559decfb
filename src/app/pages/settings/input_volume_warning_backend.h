#pragma once

#include "app/capture/capture_model.h"
#include "app/pages/page_wiring.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace quillora {

// The row that warns while the microphone records at a low input volume, with the way to the sound
// settings. Shown on the Setup and Recording pages over the one capture model. Main thread.
class InputVolumeWarningBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::CaptureModel* capture READ capture WRITE setCapture NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)

public:
    static constexpr const char* title = "Input volume is low";

    explicit InputVolumeWarningBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] CaptureModel* capture() const { return m_capture; }
    void setCapture(CaptureModel* capture);

    // Shown only for a reported volume below one half.
    [[nodiscard]] static bool shows(std::optional<float> volume) { return volume && *volume < Microphones::lowVolume; }
    // The volume in whole percent, halves away from zero: 0.498 gives 50.
    [[nodiscard]] static long percent(float volume);
    [[nodiscard]] static QString detail(float volume);

    [[nodiscard]] bool shown() const { return m_capture && shows(m_capture->inputVolume()); }
    [[nodiscard]] QString detail() const;

    // Opens the input tab of the sound server's mixer when it is installed; else nothing.
    Q_INVOKABLE void openSoundSettings();

Q_SIGNALS:
    void changed();

private:
    PageWiring m_wiring{this};
    QPointer<CaptureModel> m_capture;
};

}  // namespace quillora
