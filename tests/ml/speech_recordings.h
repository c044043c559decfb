#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillora::ml::test {

// A scratch folder for one test, removed with it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name);
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();
    [[nodiscard]] std::filesystem::path path(const std::string& file) const { return m_folder / file; }

private:
    std::filesystem::path m_folder;
};

// Runs a tool with a time-out; true when it exits with 0.
bool runTool(const std::vector<std::string>& arguments);

// espeak-ng speaking `text` into `wav` at its own rate.
bool speak(const std::string& text, const std::filesystem::path& wav);

// sox: any audio files joined in order, written as raw 16 kHz mono f32.
bool toRawFloats(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& raw);

std::vector<float> readRawFloats(const std::filesystem::path& raw);

}  // namespace quillora::ml::test
