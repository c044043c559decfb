#include "kit/recognition/speech_transcribing.h"

namespace quillora {

QString errorDescription(const SpeechFailure& failure, const QString& supportAddress) {
    struct Sentence {
        const QString& supportAddress;
        QString operator()(EngineError e) const { return errorDescription(e); }
        QString operator()(const ModelError& e) const { return quillora::errorDescription(e, supportAddress); }
        QString operator()(const SpeechFault& e) const { return e.description; }
    };
    return std::visit(Sentence{supportAddress}, failure);
}

bool isCancellation(const SpeechFailure& failure) {
    const auto* model = std::get_if<ModelError>(&failure);
    return model && quillora::isCancellation(*model);
}

}  // namespace quillora
