#include "kit/recognition/speech_transcribing.h"

namespace quillora {

QString describe(const SpeechFailure& failure, const QString& supportAddress) {
    struct Sentence {
        const QString& supportAddress;
        QString operator()(EngineError e) const { return errorDescription(e); }
        QString operator()(const ModelError& e) const { return quillora::describe(e, supportAddress); }
        QString operator()(const SpeechFault& e) const { return e.description; }
    };
    return std::visit(Sentence{supportAddress}, failure);
}

bool isCancellation(const SpeechFailure& failure) {
    const auto* model = std::get_if<ModelError>(&failure);
    return model && quillora::isCancellation(*model);
}

}  // namespace quillora
