#include "desktop/sound/audio_recorder.h"

#include "foundation/concurrency.h"
#include "foundation/diagnostics.h"

#include <QCoroFuture>
#include <QPromise>

namespace quillora {

AudioRecorder::AudioRecorder(std::shared_ptr<AudioSystem> system, MicrophoneAuthorization authorization)
    : m_system(std::move(system)), m_authorization(std::move(authorization)) {}

AudioRecorder::~AudioRecorder() {
    // The job outlives the recorder: it still closes the device and the file.
    if (hasCapture() || m_unit) (void)stop();
}

QCoro::Task<AudioRecorder::Started> AudioRecorder::start(Request request) {
    if (m_starting || m_unit || m_ownership.identity()) co_return std::unexpected(RecordingError::alreadyRecording());
    if (!m_authorization.isAuthorized()) co_return std::unexpected(RecordingError::micNotAuthorized());

    const QUuid token = QUuid::createUuid();
    m_starting = token;
    m_closing.reset();
    m_input = request.input;
    (void)m_ownership.acquire(CaptureIdentity{request.id, request.purpose});
    std::optional<QString> name;
    if (const auto listed = m_devices.microphone(request.input.id)) name = listed->name;
    std::optional<CaptureLimit> limit;
    if (request.limit) limit = limitFor(token, *request.limit, std::move(request.atLimit));

    const std::weak_ptr<Alive> alive = m_alive;
    auto opened =
        co_await open(request.input.id, token, std::move(request.path), std::move(request.settings), std::move(limit));
    if (alive.expired()) co_return std::unexpected(CaptureCancelled{});
    if (opened) {
        m_starting.reset();  // opening checked the token last, so it is still this start's
        co_return {};
    }
    // A stop or a later start came in between and tore down what this start had set up.
    if (m_starting != token) co_return std::unexpected(CaptureCancelled{});
    m_starting.reset();

    (void)stop();  // releases whatever was set up, the microphone included
    if (const auto* status = std::get_if<CoreAudioError>(&opened.error())) {
        qCCritical(Diagnostics::audio(), "Microphone didn’t open or start: PulseAudio error %d", int(status->status));
        co_return std::unexpected(RecordingError::deviceUnavailable(name));
    }
    co_return std::unexpected(std::get<CaptureStartError>(opened.error()));
}

CaptureLimit AudioRecorder::limitFor(QUuid token, double seconds, std::function<void()> atLimit) const {
    auto shared = std::make_shared<std::function<void()>>(std::move(atLimit));
    std::weak_ptr<Alive> alive = m_alive;
    // The writer calls this on its own queue; only the main thread may look at the recorder.
    return CaptureLimit{seconds, [alive, token, shared] {
                            if (!QCoreApplication::instance()) return;
                            runOnMainThread([alive, token, shared] {
                                const auto self = alive.lock();
                                if (!self || self->recorder->m_recording != token) return;
                                if (*shared) (*shared)();
                            });
                        }};
}

QCoro::Task<std::expected<void, AudioRecorder::OpenError>> AudioRecorder::open(QString uid, QUuid token,
                                                                               std::optional<QString> path,
                                                                               SpeechSettings settings,
                                                                               std::optional<CaptureLimit> limit) {
    const auto system = m_system;
    const std::weak_ptr<Alive> alive = m_alive;
    const auto failure = [](const MicrophoneError& error) -> OpenError {
        if (const auto* status = std::get_if<CoreAudioError>(&error)) return *status;
        return CaptureStartError(std::get<RecordingError>(error));
    };
    const auto superseded = [&] { return alive.expired() || m_starting != token; };

    // Started on the sound server's queue as soon as it is open, not after a turn of the main thread,
    // which may be busy (the indicator's first frame took 70 ms): audio before the start is lost,
    // while what comes before the writer below is there waits in the recording inbox.
    using Start = std::expected<void, MicrophoneError>;
    auto starting = std::make_shared<QPromise<Start>>();
    starting->start();
    const QFuture<Start> startedEarly = starting->future();
    const auto startWhenOpen = [system, starting](std::expected<AudioSystem::Unit, MicrophoneError> opened) {
        if (!opened) {
            starting->addResult(Start(std::unexpect, opened.error()));
            starting->finish();
            return opened;
        }
        (void)system->start(*opened).then(QtFuture::Launch::Sync, [starting](Start started) {
            starting->addResult(std::move(started));
            starting->finish();
        });
        return opened;
    };
    const MicrophoneUnit::ReceiverFactory receiverFor = [](const AudioFormat& format) {
        return std::make_unique<CaptureReceiver>(format.sampleRate, format.channelCount, false);
    };
    const auto opening = system->open(uid, receiverFor).then(QtFuture::Launch::Sync, startWhenOpen);
    auto opened = co_await opening;
    if (!opened) co_return std::unexpected(failure(opened.error()));
    const AudioSystem::Unit unit = *opened;
    if (superseded()) {
        (void)system->dispose(unit);
        co_return std::unexpected(CaptureCancelled{});
    }

    CaptureReceiver& receiver = unit->receiver();
    CaptureWriter::Options options;
    options.rate = unit->format().sampleRate;
    options.path = std::move(path);
    options.channels = unit->format().channelCount;
    options.inbox = receiver.recordingInbox();
    options.limit = std::move(limit);
    options.automatic = true;
    auto writer = CaptureWriter::create(std::move(options));
    if (!writer) {
        (void)system->dispose(unit);
        co_return std::unexpected(CaptureStartError(RecordingFileError{writer.error()}));
    }
    m_writer = std::move(*writer);
    m_recording = token;
    m_analysisInbox = receiver.analysisInbox();
    m_worker = std::make_unique<AudioAnalysisWorker>(*m_analysisInbox, float(unit->format().sampleRate),
                                                     SpectralMode::responsive, std::move(settings), true);

    const auto started = co_await startedEarly;
    if (!started) {
        // A queue that did not answer disposes of the unit itself once the stuck step returns.
        if (std::holds_alternative<CoreAudioError>(started.error())) (void)system->dispose(unit);
        co_return std::unexpected(failure(started.error()));
    }
    if (superseded()) {
        (void)system->dispose(unit);
        co_return std::unexpected(CaptureCancelled{});
    }
    m_unit = unit;
    co_return {};
}

QFuture<CaptureResult> AudioRecorder::stop() {
    if (m_closing) return *m_closing;
    m_starting.reset();
    auto unit = std::exchange(m_unit, nullptr);
    if (m_worker) m_worker->stop();
    m_worker.reset();
    m_analysisInbox.reset();
    auto writer = std::move(m_writer);
    m_recording.reset();
    const auto identity = m_ownership.identity();

    auto promise = std::make_shared<QPromise<CaptureResult>>();
    promise->start();
    m_closing = promise->future();
    close(m_system, m_alive, std::move(unit), std::move(writer), identity, promise);
    return *m_closing;
}

QCoro::Task<void> AudioRecorder::close(std::shared_ptr<AudioSystem> system, std::weak_ptr<Alive> alive,
                                       AudioSystem::Unit unit, std::unique_ptr<CaptureWriter> writer,
                                       std::optional<CaptureIdentity> identity,
                                       std::shared_ptr<QPromise<CaptureResult>> promise) {
    if (unit) co_await system->dispose(std::move(unit));
    CaptureResult result;
    if (writer) {
        result = co_await writer->finish();
        writer.reset();
    }
    // The microphone counts as taken until the file is finished.
    if (const auto self = alive.lock(); self && identity) self->recorder->m_ownership.release(*identity);
    if (result.gaps > 0) qCInfo(Diagnostics::audio(), "Filled %ld gaps in a recording with silence", long(result.gaps));
    promise->addResult(result);
    promise->finish();
}

double AudioRecorder::elapsed() const {
    if (!m_writer) return 0;
    return double(m_writer->inbox().frames()) / m_writer->rate();
}

SpeechFeatures AudioRecorder::features() const { return m_worker ? m_worker->read() : SpeechFeatures::quiet; }

std::optional<QString> AudioRecorder::error() const {
    if (!m_writer) return std::nullopt;
    return m_writer->error();
}

std::vector<float> AudioRecorder::snapshot() const {
    if (!m_writer) return {};
    return m_writer->recent().snapshot();
}

RecentAudio::Since AudioRecorder::recentSince(std::uint64_t from) const {
    if (!m_writer) return {{}, from, false};
    return m_writer->recent().since(from);
}

bool AudioRecorder::microphoneChanged() const {
    if (!m_input) return false;
    if (m_input->followsDefault && m_devices.defaultID != m_input->id) return true;
    const auto listed = m_devices.microphone(m_input->id);
    return !listed || !listed->alive;
}

}  // namespace quillora
