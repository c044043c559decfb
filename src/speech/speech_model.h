#pragma once

#include "ml/nn/module.h"
#include "speech/decoding_model.h"

namespace quillora {

// A loaded speech model as the engine holds it: the decoding loop runs it, and an adapter
// replaces linear leaves of its module tree by path.
class SpeechModel : public DecodingModel {
public:
    [[nodiscard]] virtual ml::Module& modules() = 0;
};

}  // namespace quillora
