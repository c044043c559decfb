#pragma once

#include <optional>

#include "ml/nn/module.h"
#include "speech/decoding_model.h"
#include "speech/speech_error.h"

namespace quillora {

// A loaded speech model as the engine holds it: the decoding loop runs it, and an adapter
// replaces linear leaves of its module tree by path.
class SpeechModel : public DecodingModel {
public:
    [[nodiscard]] virtual ml::Module& modules() = 0;
    // A failure of the model code during the last decode (its forward passes cannot report one
    // themselves), taken once.
    [[nodiscard]] virtual std::optional<SpeechError> takeFailure() { return std::nullopt; }
};

}  // namespace quillora
