#include "speech/speech_model_missing.h"

namespace quillora {

QString SpeechModelMissing::errorDescription(const QLocale& locale) const {
    return language.name(locale) + QStringLiteral(" needs its own speech model. Download it in Settings.");
}

}  // namespace quillora
