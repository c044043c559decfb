#include "app/capture/microphone_check.h"

#include "desktop/sound/audio_recorder.h"

#include <QCoroFuture>

namespace quillora {

MicrophoneCheck::MicrophoneCheck(CheckedMicrophone& capture, UptimeClock clock, QObject* parent)
    : QObject(parent), m_capture(capture), m_clock(std::move(clock)) {}

bool MicrophoneCheck::stalled() {
    const double captureTime = m_capture.speechFeatures().captureTime;
    const double now = m_clock.now();
    if (!m_heard || captureTime != m_heard->captureTime) {
        m_heard = Heard{captureTime, now};
        return false;
    }
    return now - m_heard->at >= stallSeconds;
}

void MicrophoneCheck::close(QFuture<CaptureResult> stop) {
    const std::uint64_t operation = ++m_operations;
    setOperation(operation);
    closeAfter(QPointer(this), operation, std::move(stop), false);
}

QCoro::Task<void> MicrophoneCheck::closeAfter(QPointer<MicrophoneCheck> self, std::uint64_t operation,
                                              QFuture<CaptureResult> stop, bool showsError) {
    const CaptureResult result = co_await stop;
    if (!self) co_return;
    if (showsError && result.error) self->setMicrophoneNote(result.error);
    // Only the latest closing clears the flag.
    if (self->m_operation == operation) self->setOperation(std::nullopt);
}

void MicrophoneCheck::startTest() {
    setMicrophoneNote(std::nullopt);
    afterTestStart(QPointer(this), m_capture.start(CaptureActivity::microphoneTest(), std::nullopt));
}

QCoro::Task<void> MicrophoneCheck::afterTestStart(QPointer<MicrophoneCheck> self, QCoro::Task<Started> start) {
    const Started started = co_await std::move(start);
    if (!self) co_return;
    if (started) {
        if (self->m_capture.activity() == CaptureActivity::microphoneTest()) self->meterTest();
        co_return;
    }
    if (isCancellation(started.error())) co_return;
    self->setMicrophoneNote(QStringLiteral("The test couldn’t start: ") + errorDescription(started.error()));
    self->m_capture.setActivity(CaptureActivity::idle());
    self->close(self->m_capture.recorder().stop());
}

void MicrophoneCheck::meterTest() {
    m_heard.reset();
    const QPointer self(this);
    m_capture.startMeter(
        [self] {
            if (!self || !self->stalled()) return;
            self->stopTest();
            self->setMicrophoneNote(QString::fromUtf8(stalledText));
        },
        [self](const QString& message) {
            if (!self) return;
            self->stopTest();
            self->setMicrophoneNote(message);
        },
        [self] {
            if (self) self->stopTest();
        });
}

void MicrophoneCheck::stopTest() {
    // Idling whatever holds the capture would end a dictation's or a calibration's recording.
    if (m_capture.activity() != CaptureActivity::microphoneTest()) return;
    m_capture.setActivity(CaptureActivity::idle());
    auto stop = m_capture.recorder().stop();
    m_capture.stopMeter();
    m_capture.refreshMicrophones();
    const std::uint64_t operation = ++m_operations;
    setOperation(operation);
    closeAfter(QPointer(this), operation, std::move(stop), true);
}

void MicrophoneCheck::startCalibration() {
    setCalibrationNote(std::nullopt);
    m_calibrationGeneration.reset();
    afterCalibrationStart(QPointer(this), m_capture.start(CaptureActivity::calibration(), std::nullopt));
}

QCoro::Task<void> MicrophoneCheck::afterCalibrationStart(QPointer<MicrophoneCheck> self, QCoro::Task<Started> start) {
    const Started started = co_await std::move(start);
    if (!self) co_return;
    if (started) {
        if (self->m_capture.activity() != CaptureActivity::calibration()) co_return;
        const auto settings = self->m_capture.speechSettings(self->m_capture.input());
        self->m_calibration.begin(settings.calibration.value_or(VoiceCalibration{}));
        Q_EMIT self->calibrationChanged();
        self->meterCalibration();
        co_return;
    }
    if (isCancellation(started.error())) co_return;
    self->setCalibrationNote(QStringLiteral("Calibration couldn’t start: ") + errorDescription(started.error()));
    self->m_capture.setActivity(CaptureActivity::idle());
    self->close(self->m_capture.recorder().stop());
}

void MicrophoneCheck::meterCalibration() {
    m_heard.reset();
    const QPointer self(this);
    m_capture.startMeter(
        [self] {
            if (self) self->updateCalibration();
        },
        [self](const QString& message) {
            if (!self) return;
            self->stopCalibration();
            self->setCalibrationNote(message);
        },
        [] {});
}

void MicrophoneCheck::updateCalibration() {
    if (m_capture.activity() != CaptureActivity::calibration()) return;
    if (stalled()) {
        stopCalibration();
        setCalibrationNote(QString::fromUtf8(stalledText));
        return;
    }
    const SpeechFeatures& features = m_capture.speechFeatures();
    if (!(features.captureTime > 0)) return;
    if (!m_calibrationGeneration) {
        m_calibrationGeneration = features.generation;
    } else if (*m_calibrationGeneration != features.generation) {
        stopCalibration();
        setCalibrationNote(QString::fromUtf8(interruptedText));
        return;
    }
    m_calibration.consume(features);
    Q_EMIT calibrationChanged();
    if (m_calibration.stage() != CalibrationSession::Stage::complete) return;

    // Saved for the microphone the capture opened, which may be the default it followed.
    const auto& opened = m_capture.recorder().input();
    if (m_calibration.result() && opened)
        VoiceCalibrations(m_capture.defaults()).save(*m_calibration.result(), opened->id);
    setCalibrationNote(m_calibration.message());
    m_capture.setActivity(CaptureActivity::idle());
    close(m_capture.recorder().stop());
    m_capture.stopMeter();
}

void MicrophoneCheck::stopCalibration() {
    if (m_capture.activity() != CaptureActivity::calibration()) return;
    m_calibration.cancel();
    Q_EMIT calibrationChanged();
    m_capture.setActivity(CaptureActivity::idle());
    close(m_capture.recorder().stop());
    m_capture.stopMeter();
}

void MicrophoneCheck::setMicrophoneNote(std::optional<QString> note) {
    if (m_microphoneNote == note) return;
    m_microphoneNote = std::move(note);
    Q_EMIT microphoneNoteChanged();
}

void MicrophoneCheck::setCalibrationNote(std::optional<QString> note) {
    if (m_calibrationNote == note) return;
    m_calibrationNote = std::move(note);
    Q_EMIT calibrationNoteChanged();
}

void MicrophoneCheck::setOperation(std::optional<std::uint64_t> operation) {
    const bool was = m_operation.has_value();
    m_operation = operation;
    if (was != m_operation.has_value()) Q_EMIT closingChanged();
}

}  // namespace quillora
