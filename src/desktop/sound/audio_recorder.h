#pragma once

#include "audio/audio_analysis_worker.h"
#include "audio/capture_ownership.h"
#include "audio/capture_writer.h"
#include "audio/speech_settings.h"
#include "desktop/sound/audio_system.h"
#include "desktop/sound/capture_start_error.h"
#include "desktop/sound/microphone.h"
#include "desktop/sound/microphone_authorization.h"

#include <QCoroTask>
#include <QFuture>
#include <QUuid>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillora {

// Owns one microphone capture at a time: claims the microphone, has the audio system open the
// device, wires its receiver to a capture writer and a live analysis, and starts it; stopping
// tears all of it down in reverse and yields the capture's result. Main thread only.
//
// Starts are identified by tokens, so whatever a late continuation of an overtaken start or a
// late time limit of an earlier capture finds, it changes nothing.
class AudioRecorder {
public:
    struct Request {
        std::optional<QString> path;  // none: no file is written
        MicrophoneInput input;
        QUuid id;
        CapturePurpose purpose = CapturePurpose::dictation;
        SpeechSettings settings;
        std::optional<double> limit;    // seconds
        std::function<void()> atLimit;  // on the main thread, only for the capture that reached it
    };
    using Started = std::expected<void, CaptureStartError>;

    explicit AudioRecorder(std::shared_ptr<AudioSystem> system,
                           MicrophoneAuthorization authorization = MicrophoneAuthorization::soundServer());
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Completes once the device delivers audio.
    [[nodiscard]] QCoro::Task<Started> start(Request request);
    // The same job for every call until the next start; it never fails.
    QFuture<CaptureResult> stop();

    [[nodiscard]] bool hasCapture() const { return m_writer || m_starting; }
    [[nodiscard]] bool isRecording() const { return m_unit != nullptr; }
    [[nodiscard]] double elapsed() const;
    [[nodiscard]] SpeechFeatures features() const;
    [[nodiscard]] std::optional<QString> error() const;
    [[nodiscard]] std::vector<float> snapshot() const;
    // Nothing, and not complete, while no capture runs.
    [[nodiscard]] RecentAudio::Since recentSince(std::uint64_t from) const;
    // The input of the latest start is gone, dead, or no longer the default it stood in for.
    [[nodiscard]] bool microphoneChanged() const;

    [[nodiscard]] const std::optional<MicrophoneInput>& input() const { return m_input; }
    [[nodiscard]] const AudioDevices& devices() const { return m_devices; }
    void setDevices(AudioDevices devices) { m_devices = std::move(devices); }
    [[nodiscard]] const CaptureOwnership& ownership() const { return m_ownership; }
    [[nodiscard]] const std::shared_ptr<AudioSystem>& system() const { return m_system; }

private:
    // Held weakly by every continuation that may outlive the recorder.
    struct Alive {
        AudioRecorder* recorder;
    };
    // A failing server step stays apart: the start turns it into an unavailable device.
    using OpenError = std::variant<CoreAudioError, CaptureStartError>;

    QCoro::Task<std::expected<void, OpenError>> open(QString uid, QUuid token, std::optional<QString> path,
                                                     SpeechSettings settings, std::optional<CaptureLimit> limit);
    [[nodiscard]] CaptureLimit limitFor(QUuid token, double seconds, std::function<void()> atLimit) const;
    static QCoro::Task<void> close(std::shared_ptr<AudioSystem> system, std::weak_ptr<Alive> alive,
                                   AudioSystem::Unit unit, std::unique_ptr<CaptureWriter> writer,
                                   std::optional<CaptureIdentity> identity,
                                   std::shared_ptr<QPromise<CaptureResult>> promise);

    std::shared_ptr<AudioSystem> m_system;
    MicrophoneAuthorization m_authorization;
    AudioDevices m_devices;
    AudioSystem::Unit m_unit;
    std::optional<QUuid> m_starting;
    std::unique_ptr<CaptureWriter> m_writer;
    std::optional<QUuid> m_recording;
    std::optional<QFuture<CaptureResult>> m_closing;
    // The worker reads this inbox, so it is declared after it and goes first.
    std::shared_ptr<PCMInbox> m_analysisInbox;
    std::unique_ptr<AudioAnalysisWorker> m_worker;
    CaptureOwnership m_ownership;
    std::optional<MicrophoneInput> m_input;
    std::shared_ptr<Alive> m_alive = std::make_shared<Alive>(Alive{this});
};

}  // namespace quillora
