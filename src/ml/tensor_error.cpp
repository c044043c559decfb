#include "ml/tensor_error.h"

namespace quillora::ml {

std::string describe(const TensorError& error) {
    const char* what = "";
    switch (error.code) {
    case TensorError::Code::unreadableFile: what = "The file could not be read"; break;
    case TensorError::Code::damagedFile: what = "The tensor file is damaged"; break;
    case TensorError::Code::unsupportedDtype: what = "The tensor has an unsupported element type"; break;
    case TensorError::Code::shapeMismatch: what = "The tensor shapes do not fit"; break;
    case TensorError::Code::unknownParameter: what = "No parameter of the model has this key"; break;
    case TensorError::Code::noModule: what = "The model has no module at this path"; break;
    case TensorError::Code::invalidArgument: what = "Invalid argument"; break;
    case TensorError::Code::stopped: what = "The work was stopped before it ended"; break;
    }
    return error.detail.empty() ? std::string(what) + "." : std::string(what) + ": " + error.detail + ".";
}

}  // namespace quillora::ml
