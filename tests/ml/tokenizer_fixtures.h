#pragma once

#include "ml/tokenizer.h"
#include "npm_test_data.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace quillora::tokenizer_test {

// Model folders made from the real Qwen3 tokenizer files, written once per test run.
struct QwenTokenizerFolders {
    std::filesystem::path instruct;         // tokenizer.json; the instruct template (no empty think block)
    std::filesystem::path hybrid;           // tokenizer.json and tokenizer_config.json exactly as shipped
    std::filesystem::path speech;           // vocab.json and merges.txt, plus the speech model's added tokens
    std::filesystem::path speechReference;  // the same tokens in tokenizer.json form, for the reference
    std::string shippedTemplate;
    std::string instructTemplate;
};

// Fails the calling test (and returns nullptr) when the test data is missing.
[[nodiscard]] const QwenTokenizerFolders* qwenTokenizerFolders();

// The shipped template without its branch for enable_thinking false, as the instruct model has it.
[[nodiscard]] std::string withoutEmptyThinkBranch(const std::string& shipped);

// Asks the Node.js reference (tokenizers.js and the Jinja port) about a folder.
[[nodiscard]] nlohmann::json askReference(const std::filesystem::path& folder, const nlohmann::json& requests);

// A tokenizer.json over the 256 byte symbols (ids 0–255) with the given extra pieces (ids from
// 256 on, in order) and merges; it splits at white space.
[[nodiscard]] nlohmann::json tinyTokenizer(const std::vector<std::string>& pieces,
                                           const std::vector<std::string>& merges);

// A private folder removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

void writeFile(const std::filesystem::path& path, const std::string& text);
[[nodiscard]] std::string readFile(const std::filesystem::path& path);

}  // namespace quillora::tokenizer_test
