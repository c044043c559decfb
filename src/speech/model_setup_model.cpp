#include "speech/model_setup_model.h"

#include "foundation/diagnostics.h"

namespace quillora {

namespace {

QCoro::Task<std::expected<void, SpeechError>> confirmFiles(QPointer<ModelFiles> files) {
    if (!files) co_return std::unexpected(cancellation());
    const auto confirmed = co_await files->confirm();
    if (!confirmed) co_return std::unexpected(SpeechError(confirmed.error()));
    co_return {};
}

}  // namespace

ModelSetupModel::ModelSetupModel(std::unique_ptr<ModelFiles> files, std::shared_ptr<SpeechEngine> engine,
                                 QString supportAddress, QObject* parent)
    : QObject(parent),
      m_files(std::move(files)),
      m_engine(std::move(engine)),
      m_supportAddress(std::move(supportAddress)) {
    connect(m_files.get(), &ModelFiles::stateChanged, this, &ModelSetupModel::updateStatus);
    connect(m_files.get(), &ModelFiles::activityChanged, this, &ModelSetupModel::updateStatus);
}

ModelSetupModel::~ModelSetupModel() {
    if (m_operation) m_operation->stop.request_stop();
}

void ModelSetupModel::setStage(const QString& stage) {
    if (stage == m_stage) return;
    m_stage = stage;
    Q_EMIT stageChanged();
    updateStatus();
}

void ModelSetupModel::setArmenianFiles(ModelFiles* files) {
    if (files == m_armenianFiles) return;
    m_armenianFiles = files;
    Q_EMIT armenianFilesChanged();
}

void ModelSetupModel::prepare(bool download, OnReady onReady, OnFailure onFailure) {
    if (m_busy) return;
    setBusy(true);
    setFailure({});
    setPreparingFiles(true);
    setStage(checkingStage);
    auto operation = std::make_shared<Operation>();
    m_operation = operation;
    (void)run(std::move(operation), download, std::move(onReady), std::move(onFailure));
}

QCoro::Task<void> ModelSetupModel::run(std::shared_ptr<Operation> operation, bool download, OnReady onReady,
                                       OnFailure onFailure) {
    QPointer<ModelSetupModel> self(this);
    const std::shared_ptr<SpeechEngine> engine = m_engine.mainShared();
    const std::stop_token stop = operation->stop.get_token();
    std::optional<SpeechFailure> failed;
    ModelResult<void> prepared;
    std::expected<SpeechEngine::Loaded, SpeechError> loaded;
    std::expected<void, SpeechError> warmed;

    prepared = co_await m_files->prepare(download);
    if (!self) co_return;
    if (!prepared) failed = SpeechFailure(prepared.error());
    if (!failed) {
        setPreparingFiles(false);
        setStage(loadingStage);
        loaded = co_await engine->load(m_files->directory(), stop);
        if (!self) co_return;
        if (!loaded) failed = speechFailure(loaded.error());
    }
    if (!failed) {
        if (loaded->adapterError) {
            // The model serves every other language; the adapter is tried again when needed.
            qCCritical(Diagnostics::models(), "The speech model loaded without its adapter: %s",
                       qUtf8Printable(errorDescription(*loaded->adapterError, m_supportAddress)));
        }
        setStage(warmingUpStage);
        warmed = co_await engine->warmup(stop);
        if (!self) co_return;
        if (!warmed) failed = speechFailure(warmed.error());
    }

    if (failed) {
        setStage(failedStagePrefix + errorDescription(*failed, m_supportAddress));
        setFailure(errorDescription(*failed, m_supportAddress));
        if (onFailure) onFailure(*failed);
    } else {
        setReady(true);
        setStage(readyStage);
        if (onReady) onReady();
    }
    if (!self) co_return;
    setPreparingFiles(false);
    setBusy(false);
    if (m_operation == operation) m_operation.reset();
}

// Callbacks handed to an awaited call are named locals: g++ 12 destroys a lambda written inside a
// co_await expression twice.
QCoro::Task<std::expected<void, SpeechFailure>> ModelSetupModel::ensureLoaded() {
    const std::shared_ptr<SpeechEngine> engine = m_engine.mainShared();
    QPointer<ModelSetupModel> self(this);
    const SpeechEngine::Check check = [files = QPointer<ModelFiles>(m_files.get())] { return confirmFiles(files); };
    std::expected<void, SpeechError> reloaded;
    if (!engine->isLoaded()) {
        reloaded = co_await engine->ensureLoaded(check);
        if (reloaded && self) setStage(readyStage);
    }
    if (!reloaded) co_return std::unexpected(speechFailure(reloaded.error()));
    co_return {};
}

QCoro::Task<std::expected<void, SpeechFailure>> ModelSetupModel::ensureLoaded(QList<Language> languages) {
    QPointer<ModelSetupModel> self(this);
    const SpeechRecognizer engine = m_engine;
    std::expected<void, SpeechFailure> result = co_await ensureLoaded();
    if (result && !self) result = std::unexpected(SpeechFailure(ModelError(Cancellation{})));
    if (result) {
        const SpeechRecognizer::AdapterFiles files = [adapter = m_armenianFiles](const Language&) -> ModelFiles* {
            return adapter.data();
        };
        result = co_await engine.attachAdapter(std::move(languages), files);
    }
    co_return result;
}

void ModelSetupModel::cancel() {
    if (m_operation) m_operation->stop.request_stop();
    m_files->cancel();
}

QCoro::Task<std::expected<Recognition, SpeechFailure>> ModelSetupModel::transcribe(QString file, QString context,
                                                                                   QList<Language> languages,
                                                                                   OnUpdate onUpdate,
                                                                                   std::stop_token stop) {
    const SpeechRecognizer engine = m_engine;
    auto recognized = co_await engine.transcribeWithUpdates(std::move(file), std::move(context), std::move(languages),
                                                            std::move(onUpdate), std::move(stop));
    if (!recognized) co_return std::unexpected(speechFailure(recognized.error()));
    co_return std::move(*recognized);
}

QCoro::Task<std::expected<void, SpeechFailure>> ModelSetupModel::transcribeParts(QString file, PartsRequest request,
                                                                                 OnPart onPart, std::stop_token stop) {
    const SpeechRecognizer engine = m_engine;
    const auto done =
        co_await engine.transcribeParts(std::move(file), std::move(request), std::move(onPart), std::move(stop));
    if (!done) co_return std::unexpected(speechFailure(done.error()));
    co_return {};
}

QCoro::Task<std::expected<Recognition, SpeechFailure>> ModelSetupModel::preview(
    std::vector<float> samples, QString context, QList<Language> languages, OnUpdate onUpdate, std::stop_token stop) {
    const SpeechRecognizer engine = m_engine;
    auto recognized = co_await engine.preview(std::move(samples), std::move(context), std::move(languages),
                                              std::move(onUpdate), std::move(stop));
    if (!recognized) co_return std::unexpected(speechFailure(recognized.error()));
    co_return std::move(*recognized);
}

void ModelSetupModel::setPreparingFiles(bool preparing) {
    if (preparing == m_preparingFiles) return;
    m_preparingFiles = preparing;
    updateStatus();
}

void ModelSetupModel::setReady(bool ready) {
    if (ready == m_ready) return;
    m_ready = ready;
    Q_EMIT readyChanged();
}

void ModelSetupModel::setBusy(bool busy) {
    if (busy == m_busy) return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void ModelSetupModel::setFailure(const QString& failure) {
    if (failure == m_failure) return;
    m_failure = failure;
    Q_EMIT failureChanged();
}

void ModelSetupModel::updateStatus() {
    const auto kind = m_files->state().kind;
    const bool filesAtWork = kind == ModelFiles::State::Case::downloading || kind == ModelFiles::State::Case::checking;
    const QString status = m_preparingFiles && filesAtWork ? m_files->activity() : m_stage;
    if (status == m_status) return;
    m_status = status;
    Q_EMIT statusChanged();
}

}  // namespace quillora
