#pragma once

#include "kit/models/model_pins.h"
#include "kit/recognition/speech_transcribing.h"

#include <memory>
#include <vector>

namespace quillora {

// How the dictation flow reaches speech recognition: the pipeline's seam, plus readiness, a pin
// for one dictation and the live preview. Main thread, except `pin`, which is safe anywhere.
class SpeechRecognizing : public SpeechTranscribing {
public:
    // The speech model has been prepared.
    [[nodiscard]] virtual bool ready() const = 0;
    // Keeps the model loaded for one dictation.
    [[nodiscard]] virtual std::shared_ptr<ModelPin> pin() = 0;
    // 16 kHz mono samples.
    virtual QCoro::Task<std::expected<Recognition, SpeechFailure>> preview(std::vector<float> samples, QString context,
                                                                           QList<Language> languages,
                                                                           OnUpdate onUpdate,
                                                                           std::stop_token stop = {}) = 0;
};

}  // namespace quillora
