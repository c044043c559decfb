#include "speech/speech_recognizer.h"

#include "kit/models/model_files.h"
#include "kit/recognition/speech_languages.h"

#include <QPointer>

namespace quillora {

SpeechFailure speechFailure(const SpeechError& error) {
    if (const auto* engine = std::get_if<EngineError>(&error)) return *engine;
    if (const auto* model = std::get_if<ModelError>(&error)) return *model;
    return SpeechFault{errorDescription(error)};
}

SpeechFailure speechFailure(const SpeechModelMissing& missing) { return SpeechFault{missing.errorDescription()}; }

QCoro::Task<std::expected<void, SpeechFailure>> SpeechRecognizer::attachAdapter(QList<Language> languages,
                                                                                AdapterFiles files) const {
    // The recogniser is a value: the coroutine keeps its own share of the engine.
    const std::shared_ptr<SpeechEngine> main = m_main;
    const auto language = SpeechLanguages::ownModelLanguage(languages);
    QPointer<ModelFiles> adapter = language && files ? files(*language) : nullptr;
    ModelResult<void> confirmed;
    std::expected<void, SpeechError> attached;
    if (!language) co_return {};
    if (!adapter || !adapter->ready()) co_return std::unexpected(speechFailure(SpeechModelMissing{*language}));
    if (main->recognizes(*language, adapter->directory())) co_return {};

    // The engine keeps its adapter while the files are confirmed; a failure attaches nothing.
    confirmed = co_await adapter->confirm();
    if (!confirmed) co_return std::unexpected(SpeechFailure(confirmed.error()));
    if (!adapter) co_return std::unexpected(SpeechFailure(ModelError(Cancellation{})));
    attached = co_await main->attachAdapter(*language, adapter->directory());
    if (!attached) co_return std::unexpected(speechFailure(attached.error()));
    co_return {};
}

}  // namespace quillora
