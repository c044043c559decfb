#include "speech/speech_error.h"

namespace quillora {

QString errorDescription(const SpeechError& error, const QString& supportAddress) {
    struct Sentence {
        const QString& supportAddress;
        QString operator()(EngineError e) const { return errorDescription(e); }
        QString operator()(const QwenAdapterError& e) const { return e.errorDescription(); }
        QString operator()(const SpeechFileError& e) const { return e.reason; }
        QString operator()(const SpeechRequestError& e) const { return e.reason; }
        QString operator()(const ModelError& e) const { return quillora::errorDescription(e, supportAddress); }
    };
    return std::visit(Sentence{supportAddress}, error);
}

bool isCancellation(const SpeechError& error) {
    const auto* model = std::get_if<ModelError>(&error);
    return model && quillora::isCancellation(*model);
}

}  // namespace quillora
