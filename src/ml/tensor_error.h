#pragma once

#include <string>

namespace quillora::ml {

// Why an operation of the tensor layer failed; `detail` names the file, tensor or key.
struct TensorError {
    enum class Code {
        unreadableFile,
        damagedFile,
        unsupportedDtype,
        shapeMismatch,
        unknownParameter,
        noModule,
        invalidArgument,
        // The caller asked the work to stop before it ended; nothing of it was kept.
        stopped,
    };
    Code code;
    std::string detail;
};

// The error of work the caller stopped.
inline TensorError stoppedWork() { return {TensorError::Code::stopped, {}}; }

// A sentence for logs and error reports.
std::string describe(const TensorError& error);

}  // namespace quillora::ml
