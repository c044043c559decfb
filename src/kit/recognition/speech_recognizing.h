#pragma once

#include "kit/models/model_pins.h"
#include "kit/recognition/speech_transcribing.h"

#include <memory>
#include <span>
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
                                                                           QList<Language> languages, OnUpdate onUpdate,
                                                                           std::stop_token stop = {}) = 0;
    // The recording under way, heard as it is made so that its transcription is left only the
    // tail: begun in its languages, fed its 16 kHz samples as its file holds them, and told the
    // context once known. Nothing happens where recognition does no such work.
    virtual void beginHearing(QList<Language> languages) { (void)languages; }
    virtual void hear(std::span<const float> samples) { (void)samples; }
    virtual void hint(QString context) { (void)context; }
    virtual void endHearing() {}
};

}  // namespace quillora
