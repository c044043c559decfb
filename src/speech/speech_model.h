#pragma once

#include "ml/nn/module.h"
#include "speech/decoding_model.h"
#include "speech/speech_error.h"

#include <memory>
#include <optional>

namespace quillora::ml {
class AsrStream;
}

namespace quillora {

// A loaded speech model as the engine holds it: the decoding loop runs it, and an adapter
// replaces linear leaves of its module tree by path.
class SpeechModel : public DecodingModel {
public:
    [[nodiscard]] virtual ml::Module& modules() = 0;
    // A failure of the model code during the last decode (its forward passes cannot report one
    // themselves), taken once.
    [[nodiscard]] virtual std::optional<SpeechError> takeFailure() { return std::nullopt; }
    // A stream for the recognition work of a recording under way; none when the model does no
    // such work.
    [[nodiscard]] virtual std::shared_ptr<ml::AsrStream> openStream() { return nullptr; }
    // The next sequence made for a chunk that begins with the stream's samples starts from the
    // stream's work, and takes it; none makes every sequence start afresh.
    virtual void offer(std::shared_ptr<ml::AsrStream> stream) { (void)stream; }
};

}  // namespace quillora
