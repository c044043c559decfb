#include "kit/recognition/engine_error.h"

namespace quillora {

QString errorDescription(EngineError error) {
    switch (error) {
    case EngineError::busy:
        return QStringLiteral("The speech model is busy with another recording. Try again in a moment.");
    case EngineError::notLoaded: return QStringLiteral("The speech model isn\u2019t loaded.");
    case EngineError::emptyAudio: return QStringLiteral("The recording has no audio.");
    case EngineError::noLanguage: return QStringLiteral("No language was selected for this recording.");
    }
    return {};
}

}  // namespace quillora
