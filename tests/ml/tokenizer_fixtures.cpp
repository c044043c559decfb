/*
 * Builds what the tokenizer tests run on: model folders derived from one shipped Qwen3 tokenizer,
 * a tiny synthetic tokenizer.json, and answers from a Node.js reference process. The first call of
 * qwenTokenizerFolders writes the folders below a static scratch folder, and later calls return
 * the same ones. Missing data, a failed write or a failed reference run is reported with
 * ADD_FAILURE, which does not stop the test, so callers check the returned value before they go
 * on.
 */
#include "tokenizer_fixtures.h"

#include "child_process.h"
#include "ml/tokenizer_byte_level.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace quillora::tokenizer_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The speech model's added tokens at their real ids.
const Json speechTokens = Json::array({
    {{"id", 151669}, {"content", "<|audio_start|>"}, {"special", true}},
    {{"id", 151670}, {"content", "<|audio_end|>"}, {"special", true}},
    {{"id", 151676}, {"content", "<|audio_pad|>"}, {"special", true}},
    {{"id", 151704}, {"content", "<asr_text>"}, {"special", false}},
});

// Spells out the full set of flags, because the same object goes both into the added_tokens list
// of tokenizer.json and into the added_tokens_decoder map of the config.
Json addedToken(const Json& token) {
    return {{"id", token["id"]}, {"content", token["content"]}, {"single_word", false},       {"lstrip", false},
            {"rstrip", false},   {"normalized", false},         {"special", token["special"]}};
}

Json parse(const fs::path& path) { return Json::parse(readFile(path)); }

std::unique_ptr<QwenTokenizerFolders> makeFolders(const fs::path& root, const fs::path& shipped) {
    auto folders = std::make_unique<QwenTokenizerFolders>();
    const std::string tokenizerText = readFile(shipped / "tokenizer.json");
    const Json config = parse(shipped / "tokenizer_config.json");
    folders->shippedTemplate = config["chat_template"].get<std::string>();
    folders->instructTemplate = withoutEmptyThinkBranch(folders->shippedTemplate);

    folders->hybrid = root / "qwen3-hybrid";
    fs::create_directories(folders->hybrid);
    fs::copy_file(shipped / "tokenizer.json", folders->hybrid / "tokenizer.json");
    fs::copy_file(shipped / "tokenizer_config.json", folders->hybrid / "tokenizer_config.json");

    folders->instruct = root / "qwen3-instruct";
    fs::create_directories(folders->instruct);
    fs::copy_file(shipped / "tokenizer.json", folders->instruct / "tokenizer.json");
    Json instructConfig = config;
    instructConfig["chat_template"] = folders->instructTemplate;
    writeFile(folders->instruct / "tokenizer_config.json", instructConfig.dump());

    // Starts from the instruct config, so both speech folders carry the instruct template as well
    // as the extra tokens.
    Json speechConfig = instructConfig;
    Json tokenizer = Json::parse(tokenizerText);
    for (const Json& token : speechTokens) {
        // The config keys its tokens by the id as a decimal string, such as "151704";
        // tokenizer.json keeps the id inside the list entry.
        speechConfig["added_tokens_decoder"][std::to_string(token["id"].get<int>())] = addedToken(token);
        tokenizer["added_tokens"].push_back(addedToken(token));
    }
    folders->speechReference = root / "speech-reference";
    fs::create_directories(folders->speechReference);
    writeFile(folders->speechReference / "tokenizer.json", tokenizer.dump());
    writeFile(folders->speechReference / "tokenizer_config.json", speechConfig.dump());

    // There is no tokenizer.json in this folder, so the added tokens can be learned from the
    // config alone.
    folders->speech = root / "speech";
    fs::create_directories(folders->speech);
    writeFile(folders->speech / "vocab.json", tokenizer["model"]["vocab"].dump());
    std::string merges = "#version: 0.2\n";
    for (const Json& merge : tokenizer["model"]["merges"]) {
        // A merge may be stored as one string "a b" or as a pair ["a", "b"]; both become the line
        // "a b". The order of the lines must stay, since it ranks the merges.
        merges += merge.is_string() ? merge.get<std::string>()
                                    : merge[0].get<std::string>() + " " + merge[1].get<std::string>();
        merges += '\n';
    }
    writeFile(folders->speech / "merges.txt", merges);
    writeFile(folders->speech / "tokenizer_config.json", speechConfig.dump());
    return folders;
}

}  // namespace

const QwenTokenizerFolders* qwenTokenizerFolders() {
    // Declared before the folders because their initialiser writes into it. Being static, it lasts
    // until the program ends, and so do the paths handed out.
    static ScratchFolder root;
    static const std::unique_ptr<QwenTokenizerFolders> folders = [] {
        std::error_code error;
        // The error_code overload turns a missing path into false instead of an exception.
        const bool present = fs::is_regular_file(shippedQwenTokenizerFolder() / "tokenizer.json", error);
        return present ? makeFolders(root.path(), shippedQwenTokenizerFolder()) : nullptr;
    }();
    // Runs on every call, so each test that needs the data fails, not just the first one.
    if (!folders) ADD_FAILURE() << "The Qwen3 tokenizer test data is missing: run scripts/setup";
    return folders.get();
}

std::string withoutEmptyThinkBranch(const std::string& shipped) {
    // Has to match the template character for character, indentation included. The doubled
    // backslashes stand for the two characters \n inside a Jinja string, not for a line break.
    const std::string branch =
        "    {%- if enable_thinking is defined and enable_thinking is false %}\n"
        "        {{- '<think>\\n\\n</think>\\n\\n' }}\n"
        "    {%- endif %}\n";
    std::string instruct = shipped;
    const size_t at = instruct.find(branch);
    if (at == std::string::npos) {
        ADD_FAILURE() << "The shipped chat template has no empty think branch";
        return instruct;
    }
    return instruct.erase(at, branch.size());
}

// Passes all requests to one process as JSON text and parses its output. On failure the result is
// an empty object, so callers test for the key they asked for before indexing it.
Json askReference(const fs::path& folder, const Json& requests) {
    const auto result = runProcess({"node", std::string(QUILLORA_SOURCE_DIR) + "/tests/ml/reference/reference.cjs",
                                    npmTestDataFolder().string(), folder.string()},
                                   requests.dump());
    if (!result || result->exitCode != 0) {
        ADD_FAILURE() << "The Node.js reference failed: " << (result ? result->errors : "node did not start");
        return Json::object();
    }
    return Json::parse(result->output);
}

Json tinyTokenizer(const std::vector<std::string>& pieces, const std::vector<std::string>& merges) {
    Json vocabulary = Json::object();
    for (int byte = 0; byte < 256; ++byte)
        vocabulary[byte_level::encode(std::string(1, static_cast<char>(byte)))] = byte;
    // The right side is evaluated before the new key is inserted, so the first piece gets 256 and
    // the next 257. This holds only while the pieces are distinct and none is a byte symbol.
    for (const std::string& piece : pieces) vocabulary[piece] = static_cast<int>(vocabulary.size());
    return {
        {"model", {{"type", "BPE"}, {"vocab", vocabulary}, {"merges", merges}}},
        {"normalizer", {{"type", "NFC"}}},
        {"pre_tokenizer",
         {{"type", "Sequence"},
          {"pretokenizers",
           {{{"type", "Split"}, {"pattern", {{"Regex", "\\s+|\\S+"}}}, {"behavior", "Isolated"}, {"invert", false}},
            {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}}}}}},
        {"added_tokens", Json::array()},
    };
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "quillora-ml-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable string.
    // If it fails, m_path stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code error;
    if (!m_path.empty()) fs::remove_all(m_path, error);
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    // One check is enough for a failed open too, since a stream that did not open also fails the
    // write.
    if (!file) ADD_FAILURE() << "Cannot write " << path;
}

// A file that cannot be opened gives an empty string, which a JSON parse then rejects. Binary mode
// keeps the bytes as they are.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return std::move(text).str();
}

}  // namespace quillora::tokenizer_test
