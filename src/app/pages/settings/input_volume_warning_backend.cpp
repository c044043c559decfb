/*
 * Turns the microphone's reported input volume into a warning text and opens the system mixer to
 * correct it. The volume stays in CaptureModel, whose inputVolumeChanged is passed on as
 * changed().
 */
#include "app/pages/settings/input_volume_warning_backend.h"

#include <QProcess>
#include <QStandardPaths>

#include <cmath>

namespace quillora {

void InputVolumeWarningBackend::setCapture(CaptureModel* capture) {
    if (!m_wiring.rewire(m_capture, capture)) return;
    m_wiring.watch(&m_capture, capture, &InputVolumeWarningBackend::changed, &CaptureModel::inputVolumeChanged);
    Q_EMIT changed();
}

long InputVolumeWarningBackend::percent(float volume) {
    // Through double: 0.498f times 100 in float arithmetic is not the 49.8 the user set.
    return std::lround(double(volume) * 100.0);
}

QString InputVolumeWarningBackend::detail(float volume) {
    return QStringLiteral(
               "Your computer records this microphone at %1%, so speech is quiet and harder to recognize. Raise Input "
               "volume in Sound settings to about 75%.")
        .arg(percent(volume));
}

QString InputVolumeWarningBackend::detail() const {
    // A model that is gone and a volume that is not reported both give an empty text; the optional
    // must be tested before it is read.
    if (!m_capture || !m_capture->inputVolume()) return {};
    return detail(*m_capture->inputVolume());
}

void InputVolumeWarningBackend::openSoundSettings() {
    const QString mixer = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
    if (mixer.isEmpty()) return;
    // Started detached, so the mixer keeps running after the app quits.
    QProcess::startDetached(mixer, {QStringLiteral("--tab=4")});
}

}  // namespace quillora
