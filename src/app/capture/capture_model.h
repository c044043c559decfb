#pragma once

#include "app/capture/checked_microphone.h"
#include "desktop/sound/audio_recorder.h"
#include "foundation/settings_catalogue.h"
#include "foundation/uptime_clock.h"
#include "kit/dictation/pearl_voice_envelope.h"

#include <QObject>
#include <QTimer>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace quillora {

class AudioSystem;
class Defaults;

// The application's one observable front for the microphone: who holds it, the seconds
// recorded, a smoothed level and the live voice analysis while a capture runs, the orb's two
// motion settings, and the chosen, listed and resolved microphones. It starts captures for an
// activity with that activity's limit, and its 20 ms meter reports a microphone that stopped.
class CaptureModel : public QObject, public CheckedMicrophone {
    Q_OBJECT
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    Q_PROPERTY(double motionIntensity READ motionIntensity WRITE setMotionIntensity NOTIFY motionIntensityChanged)
    Q_PROPERTY(double idleMotion READ idleMotion WRITE setIdleMotion NOTIFY idleMotionChanged)
    Q_PROPERTY(bool chosenMissing READ chosenMissing NOTIFY chosenMissingChanged)

public:
    static inline const QString& intensityKey = Settings::Capture::pearlIntensity.key;
    static inline const QString& idleKey = Settings::Capture::pearlIdle.key;
    static inline const QString& microphoneKey = Settings::Capture::microphone.key;
    static constexpr auto meterInterval = std::chrono::milliseconds(20);
    static constexpr double dictationLimit = 600;
    static constexpr double testLimit = 30;
    static constexpr const char* stoppedText = "The microphone changed or disconnected.";

    CaptureModel(Defaults& defaults, std::shared_ptr<AudioSystem> audio, UptimeClock clock,
                 MicrophoneAuthorization authorization = MicrophoneAuthorization::soundServer(),
                 QObject* parent = nullptr);
    ~CaptureModel() override;

    [[nodiscard]] CaptureActivity activity() const override { return m_activity; }
    void setActivity(CaptureActivity activity) override;
    [[nodiscard]] double elapsed() const override { return m_elapsed; }
    [[nodiscard]] double recordedSeconds() const override { return m_recorder.elapsed(); }
    [[nodiscard]] std::vector<float> snapshot() const override { return m_recorder.snapshot(); }
    [[nodiscard]] RecentAudio::Since recentSince(std::uint64_t from) const override {
        return m_recorder.recentSince(from);
    }
    [[nodiscard]] QFuture<CaptureResult> stop() override;
    [[nodiscard]] double level() const override { return m_level; }
    [[nodiscard]] const SpeechFeatures& speechFeatures() const override { return m_speechFeatures; }
    [[nodiscard]] double motionIntensity() const { return m_motionIntensity; }
    void setMotionIntensity(double value);
    [[nodiscard]] double idleMotion() const { return m_idleMotion; }
    void setIdleMotion(double value);
    [[nodiscard]] const std::optional<QString>& chosenMicrophone() const { return m_chosenMicrophone; }
    void setChosenMicrophone(std::optional<QString> id);
    [[nodiscard]] const std::vector<Microphone>& microphones() const { return m_microphones; }
    [[nodiscard]] const std::optional<Microphone>& microphone() const { return m_microphone; }
    [[nodiscard]] std::optional<float> inputVolume() const { return m_inputVolume; }

    [[nodiscard]] std::optional<MicrophoneInput> input() const override;
    [[nodiscard]] bool chosenMissing() const;
    [[nodiscard]] Defaults& defaults() const override { return m_defaults; }
    [[nodiscard]] AudioRecorder& recorder() override { return m_recorder; }

    void refreshMicrophones() override;
    void watchMicrophones();
    [[nodiscard]] SpeechSettings speechSettings(const std::optional<MicrophoneInput>& input) const override;

    [[nodiscard]] QCoro::Task<Started> start(CaptureActivity activity, std::optional<QString> path) override;
    void startMeter(Tick onTick, Stopped onStopped, Tick onTimeLimit) override;
    void stopMeter() override;
    void resetLevels() override;

Q_SIGNALS:
    void activityChanged();
    void elapsedChanged();
    void levelChanged();
    void speechFeaturesChanged();
    void motionIntensityChanged();
    void idleMotionChanged();
    void chosenMicrophoneChanged();
    void microphonesChanged();
    void microphoneChanged();
    void inputVolumeChanged();
    void chosenMissingChanged();

private:
    void meterTick();
    void setElapsed(double value);
    void setLevel(double value);
    void setSpeechFeatures(SpeechFeatures features);
    [[nodiscard]] std::optional<Microphone> resolved() const;

    Defaults& m_defaults;
    UptimeClock m_clock;
    AudioRecorder m_recorder;
    CaptureActivity m_activity = CaptureActivity::idle();
    double m_elapsed = 0;
    double m_level = 0;
    SpeechFeatures m_speechFeatures = SpeechFeatures::quiet;
    double m_motionIntensity = Settings::Capture::pearlIntensity.fallback;
    double m_idleMotion = Settings::Capture::pearlIdle.fallback;
    std::optional<QString> m_chosenMicrophone;
    std::vector<Microphone> m_microphones;
    std::optional<Microphone> m_microphone;
    std::optional<float> m_inputVolume;
    bool m_chosenMissing = false;

    // The running meter: its timer, the generation it ticks for, and its callbacks.
    QTimer m_timer;
    QUuid m_timerGeneration;
    Tick m_onTick;
    Stopped m_onStopped;
    Tick m_timeLimit;
    PearlVoiceEnvelope m_voiceEnvelope;
    double m_lastMeter = 0;
    QUuid m_meterGeneration = QUuid::createUuid();
};

}  // namespace quillora
