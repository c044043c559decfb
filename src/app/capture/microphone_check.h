#pragma once

#include "app/capture/checked_microphone.h"
#include "audio/capture_writer.h"
#include "audio/voice_calibration.h"
#include "foundation/uptime_clock.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>

namespace quillora {

// The two checks of the microphone started from the settings: the level test (speak and watch
// the level, at most 30 s) and the guided voice calibration, whose result is stored for that
// microphone. Each watches for a microphone that stops delivering audio and keeps one message.
// Main thread only.
class MicrophoneCheck : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool closing READ closing NOTIFY closingChanged)

public:
    static constexpr double stallSeconds = 2;
    static constexpr const char* stalledText =
        "The microphone stopped sending audio. Try again, or choose another microphone.";
    static constexpr const char* interruptedText =
        "Calibration stopped: the audio from the microphone was interrupted. Try again.";

    MicrophoneCheck(CheckedMicrophone& capture, UptimeClock clock, QObject* parent = nullptr);

    void startTest();
    // Ends the level test; does nothing unless the test holds the capture.
    void stopTest();
    void startCalibration();
    // Abandons a running calibration; does nothing unless a calibration holds the capture.
    void stopCalibration();

    [[nodiscard]] const std::optional<QString>& microphoneNote() const { return m_microphoneNote; }
    [[nodiscard]] const std::optional<QString>& calibrationNote() const { return m_calibrationNote; }
    // The application writes it when it forgets a microphone's calibration.
    void setCalibrationNote(std::optional<QString> note);
    [[nodiscard]] const CalibrationSession& calibration() const { return m_calibration; }
    // A stopped check is still closing its capture: it counts as work in progress.
    [[nodiscard]] bool closing() const { return m_operation.has_value(); }

Q_SIGNALS:
    void microphoneNoteChanged();
    void calibrationNoteChanged();
    void calibrationChanged();
    void closingChanged();

private:
    using Started = AudioCapturing::Started;
    struct Heard {
        double captureTime = 0;
        double at = 0;
    };

    [[nodiscard]] bool stalled();
    void meterTest();
    void meterCalibration();
    void updateCalibration();
    void close(QFuture<CaptureResult> stop);
    void setMicrophoneNote(std::optional<QString> note);
    void setOperation(std::optional<std::uint64_t> operation);

    static QCoro::Task<void> afterTestStart(QPointer<MicrophoneCheck> self, QCoro::Task<Started> start);
    static QCoro::Task<void> afterCalibrationStart(QPointer<MicrophoneCheck> self, QCoro::Task<Started> start);
    static QCoro::Task<void> closeAfter(QPointer<MicrophoneCheck> self, std::uint64_t operation,
                                        QFuture<CaptureResult> stop, bool showsError);

    std::optional<QString> m_microphoneNote;
    std::optional<QString> m_calibrationNote;
    CalibrationSession m_calibration;
    std::optional<std::uint64_t> m_calibrationGeneration;
    std::optional<std::uint64_t> m_operation;
    std::uint64_t m_operations = 0;
    std::optional<Heard> m_heard;
    CheckedMicrophone& m_capture;
    UptimeClock m_clock;
};

}  // namespace quillora
