/*
 * Makes speech test audio with command-line tools and reads it back as samples: speak writes a wav
 * file, toRawFloats joins and converts such files, readRawFloats loads the result. The tool steps
 * return false on failure, so check them before reading.
 */
#include "speech_recordings.h"

#include "child_process.h"

#include <unistd.h>

#include <fstream>

namespace quillora::ml::test {

// The process id keeps parallel test processes apart; within one process, folders alive together
// need different names.
ScratchFolder::ScratchFolder(const std::string& name)
    : m_folder(std::filesystem::temp_directory_path() / ("quillora-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(m_folder);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

bool runTool(const std::vector<std::string>& arguments) {
    const auto result = tokenizer_test::runProcess(arguments, {}, std::chrono::seconds(60));
    return result && result->exitCode == 0;
}

bool speak(const std::string& text, const std::filesystem::path& wav) {
    return runTool({"espeak-ng", "-w", wav.string(), text});
}

bool toRawFloats(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& raw) {
    std::vector<std::string> arguments{"sox"};
    for (const auto& input : inputs) arguments.push_back(input.string());
    // sox applies format options to the file named after them, so these stand between the inputs
    // and the output.
    for (const char* option : {"-r", "16000", "-c", "1", "-t", "raw", "-e", "floating-point", "-b", "32"})
        arguments.emplace_back(option);
    arguments.push_back(raw.string());
    return runTool(arguments);
}

std::vector<float> readRawFloats(const std::filesystem::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    // Integer division drops an incomplete last sample: 10 bytes give 2 floats.
    std::vector<float> values(std::filesystem::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

}  // namespace quillora::ml::test
