#include "app/capture/capture_model.h"

#include "audio/voice_calibration.h"
#include "foundation/defaults.h"
#include "pearl/pearl_configuration.h"

#include <QPointer>

#include <cmath>

namespace quillora {

namespace Stored = Settings::Capture;

namespace {

// A stored motion setting read at start-up: anything not at least 0, NaN included, is 0.
double clamped(double value, double high) {
    if (!(value >= 0)) return 0;
    return std::min(value, high);
}

struct Owner {
    CapturePurpose purpose;
    QUuid id;
    std::optional<double> limit;
};

std::optional<Owner> ownerOf(const CaptureActivity& activity) {
    switch (activity.kind()) {
    case CaptureActivity::Kind::dictation:
        return Owner{CapturePurpose::dictation, activity.dictationID(), CaptureModel::dictationLimit};
    case CaptureActivity::Kind::practice:
        return Owner{CapturePurpose::practice, activity.dictationID(), CaptureModel::dictationLimit};
    case CaptureActivity::Kind::calibration:
        return Owner{CapturePurpose::calibration, QUuid::createUuid(), std::nullopt};
    case CaptureActivity::Kind::microphoneTest:
        return Owner{CapturePurpose::microphoneTest, QUuid::createUuid(), CaptureModel::testLimit};
    case CaptureActivity::Kind::idle: break;
    }
    return std::nullopt;
}

}  // namespace

CaptureModel::CaptureModel(Defaults& defaults, std::shared_ptr<AudioSystem> audio, UptimeClock clock,
                           MicrophoneAuthorization authorization, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_clock(std::move(clock)),
      m_recorder(std::move(audio), std::move(authorization)) {
    m_lastMeter = m_clock.now();
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CaptureModel::meterTick);
    // Stored values are clamped once here and written back; later assignments are kept as given.
    if (const auto intensity = m_defaults.stored(Stored::pearlIntensity)) setMotionIntensity(clamped(*intensity, 2));
    if (const auto idle = m_defaults.stored(Stored::pearlIdle)) setIdleMotion(clamped(*idle, 1));
    setChosenMicrophone(m_defaults.stored(Stored::microphone));
    refreshMicrophones();
}

CaptureModel::~CaptureModel() = default;

void CaptureModel::setActivity(CaptureActivity activity) {
    if (m_activity == activity) return;
    m_activity = activity;
    Q_EMIT activityChanged();
}

QFuture<CaptureResult> CaptureModel::stop() {
    setActivity(CaptureActivity::idle());
    return m_recorder.stop();
}

void CaptureModel::setMotionIntensity(double value) {
    m_defaults.write(Stored::pearlIntensity, value);
    if (m_motionIntensity == value) return;
    m_motionIntensity = value;
    Q_EMIT motionIntensityChanged();
}

void CaptureModel::setIdleMotion(double value) {
    m_defaults.write(Stored::pearlIdle, value);
    if (m_idleMotion == value) return;
    m_idleMotion = value;
    Q_EMIT idleMotionChanged();
}

void CaptureModel::setChosenMicrophone(std::optional<QString> id) {
    if (id)
        m_defaults.write(Stored::microphone, *id);
    else
        m_defaults.remove(Stored::microphone);
    const bool changed = m_chosenMicrophone != id;
    m_chosenMicrophone = std::move(id);
    if (changed) Q_EMIT chosenMicrophoneChanged();
    refreshMicrophones();
}

std::optional<Microphone> CaptureModel::resolved() const { return m_recorder.devices().resolve(m_chosenMicrophone); }

std::optional<MicrophoneInput> CaptureModel::input() const {
    const auto microphone = resolved();
    if (!microphone) return std::nullopt;
    return MicrophoneInput{microphone->id, !m_chosenMicrophone || *m_chosenMicrophone != microphone->id};
}

bool CaptureModel::chosenMissing() const {
    return m_chosenMicrophone && !m_recorder.devices().microphone(*m_chosenMicrophone);
}

void CaptureModel::refreshMicrophones() {
    const auto microphone = resolved();
    if (m_microphones != m_recorder.devices().microphones) {
        m_microphones = m_recorder.devices().microphones;
        Q_EMIT microphonesChanged();
    }
    if (m_microphone != microphone) {
        m_microphone = microphone;
        Q_EMIT microphoneChanged();
    }
    const std::optional<float> volume = microphone ? microphone->volume : std::nullopt;
    if (m_inputVolume != volume) {
        m_inputVolume = volume;
        Q_EMIT inputVolumeChanged();
    }
    if (const bool missing = chosenMissing(); missing != m_chosenMissing) {
        m_chosenMissing = missing;
        Q_EMIT chosenMissingChanged();
    }
}

void CaptureModel::watchMicrophones() {
    m_recorder.system()->listen([self = QPointer<CaptureModel>(this)](const AudioDevices& devices) {
        if (!self) return;
        self->m_recorder.setDevices(devices);
        self->refreshMicrophones();
    });
}

SpeechSettings CaptureModel::speechSettings(const std::optional<MicrophoneInput>& input) const {
    const auto& audio = PearlConfiguration::pearl().audio;
    SpeechSettings settings = audio && audio->speech ? *audio->speech : SpeechSettings{};
    if (input)
        if (auto calibration = VoiceCalibrations(m_defaults).calibration(input->id))
            settings.calibration = *calibration;
    return settings;
}

QCoro::Task<CaptureModel::Started> CaptureModel::start(CaptureActivity activity, std::optional<QString> path) {
    setActivity(activity);
    const auto input = this->input();
    const QPointer<CaptureModel> self(this);

    Started started = std::unexpected(RecordingError::deviceUnavailable());
    const auto owner = ownerOf(activity);
    if (input && owner) {
        AudioRecorder::Request request;
        request.path = std::move(path);
        request.input = *input;
        request.id = owner->id;
        request.purpose = owner->purpose;
        request.settings = speechSettings(input);
        request.limit = owner->limit;
        request.atLimit = [self] {
            if (self && self->m_timeLimit) {
                const auto limit = self->m_timeLimit;
                limit();
            }
        };
        started = co_await m_recorder.start(std::move(request));
        if (!self) co_return std::unexpected(CaptureCancelled{});
    }
    // Another owner's capture keeps its activity; a start that left nothing behind goes idle.
    if (!started && !m_recorder.hasCapture() && m_activity == activity) setActivity(CaptureActivity::idle());
    co_return started;
}

void CaptureModel::startMeter(Tick onTick, Stopped onStopped, Tick onTimeLimit) {
    m_voiceEnvelope.reset();
    m_lastMeter = m_clock.now();
    m_meterGeneration = QUuid::createUuid();
    m_timerGeneration = m_meterGeneration;
    m_onTick = std::move(onTick);
    m_onStopped = std::move(onStopped);
    m_timeLimit = std::move(onTimeLimit);
    m_timer.start(meterInterval);
}

void CaptureModel::meterTick() {
    const QUuid generation = m_timerGeneration;
    if (m_meterGeneration != generation) return;
    const double now = m_clock.now();

    const double recorded = m_recorder.elapsed();
    if (std::trunc(recorded) != std::trunc(m_elapsed)) setElapsed(recorded);
    setSpeechFeatures(m_recorder.features());
    setLevel(m_voiceEnvelope.update(double(m_speechFeatures.audio.level), now - m_lastMeter));

    // The callbacks may stop or restart the meter, which replaces them.
    if (const auto onTick = m_onTick) onTick();
    if (m_meterGeneration != generation) return;
    m_lastMeter = now;
    const auto onStopped = m_onStopped;
    if (!onStopped) return;
    if (const auto error = m_recorder.error())
        onStopped(*error);
    else if (m_recorder.microphoneChanged() || !m_recorder.isRecording())
        onStopped(QString::fromUtf8(stoppedText));
}

void CaptureModel::stopMeter() {
    m_meterGeneration = QUuid::createUuid();
    m_timer.stop();
    m_onTick = nullptr;
    m_onStopped = nullptr;
    m_timeLimit = nullptr;
    setLevel(0);
    setSpeechFeatures(SpeechFeatures::quiet);
}

void CaptureModel::resetLevels() {
    setElapsed(0);
    setLevel(0);
}

void CaptureModel::setElapsed(double value) {
    if (m_elapsed == value) return;
    m_elapsed = value;
    Q_EMIT elapsedChanged();
}

void CaptureModel::setLevel(double value) {
    if (m_level == value) return;
    m_level = value;
    Q_EMIT levelChanged();
}

void CaptureModel::setSpeechFeatures(SpeechFeatures features) {
    m_speechFeatures = std::move(features);
    Q_EMIT speechFeaturesChanged();  // on every assignment: the orb follows each analysis
}

}  // namespace quillora
