#pragma once

#include "kit/models/model_error.h"
#include "kit/recognition/engine_error.h"
#include "speech/qwen_adapter_error.h"

#include <QString>

#include <variant>

namespace quillora {

// A file the speech engine reads could not be read or decoded: the adapter's configuration, its
// tensors, the model's weights or an audio file. `reason` is the sentence to show.
struct SpeechFileError {
    QString reason;
    friend bool operator==(const SpeechFileError&, const SpeechFileError&) = default;
};

// A request the engine cannot serve as asked, such as a part length that is not a number.
struct SpeechRequestError {
    QString reason;
    friend bool operator==(const SpeechRequestError&, const SpeechRequestError&) = default;
};

// Every way a speech-engine operation can fail. Cancellation is ModelError's `Cancellation`, also
// when a wait for the GPU lease was stopped; a failed check of `ensureLoaded` arrives as its ModelError.
using SpeechError = std::variant<EngineError, QwenAdapterError, SpeechFileError, SpeechRequestError, ModelError>;

// The sentence the user reads. `supportAddress` is the support e-mail address setting.
[[nodiscard]] QString errorDescription(const SpeechError& error, const QString& supportAddress = {});
[[nodiscard]] bool isCancellation(const SpeechError& error);
[[nodiscard]] inline SpeechError cancellation() { return ModelError{Cancellation{}}; }

}  // namespace quillora
