#include "ml/tokenizer_error.h"

namespace quillora {

std::string_view errorMessage(TokenizerError error) {
    switch (error) {
    case TokenizerError::missingFiles: return "The model folder has no tokenizer files.";
    case TokenizerError::unreadableFiles: return "The model’s tokenizer files can’t be read.";
    case TokenizerError::unsupportedTokenizer: return "The model uses a tokenizer that isn’t supported.";
    case TokenizerError::missingChatTemplate: return "The model has no chat template.";
    case TokenizerError::unsupportedChatTemplate: return "The model’s chat template isn’t supported.";
    }
    return "The model’s tokenizer can’t be used.";
}

}  // namespace quillora
