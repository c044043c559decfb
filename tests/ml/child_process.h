#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quillora::tokenizer_test {

struct ProcessResult {
    int exitCode = -1;  // -1 when killed by a signal or the time-out
    std::string output;
    std::string errors;
};

// Runs a program (looked up in PATH, no shell) with the given input, collecting its output.
// Killed when it outlives the time-out; nullopt when it cannot be started.
[[nodiscard]] std::optional<ProcessResult> runProcess(const std::vector<std::string>& arguments,
                                                      const std::string& input,
                                                      std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace quillora::tokenizer_test
