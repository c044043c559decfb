#include "ml/tokenizer_files.h"

#include "ml/tokenizer_split.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace quillora {

namespace {

using Json = nlohmann::json;
using Unexpected = std::unexpected<TokenizerError>;

std::optional<std::string> readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return std::move(text).str();
}

std::expected<Json, TokenizerError> readJson(const std::filesystem::path& path) {
    const auto text = readText(path);
    if (!text) return Unexpected(TokenizerError::unreadableFiles);
    Json json = Json::parse(*text, nullptr, false);
    if (json.is_discarded()) return Unexpected(TokenizerError::unreadableFiles);
    return json;
}

// Ids index tables, so a corrupt file must not name an absurd one.
constexpr TokenId idLimit = 1 << 24;

bool isValidId(const Json& id) {
    return id.is_number_integer() && id.get<std::int64_t>() >= 0 && id.get<std::int64_t>() < idLimit;
}

bool isFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A token named in tokenizer_config.json: a string, or an object with "content".
std::optional<std::string> tokenText(const Json& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end()) return std::nullopt;
    if (found->is_string()) return found->get<std::string>();
    if (found->is_object() && found->contains("content") && (*found)["content"].is_string()) {
        return (*found)["content"].get<std::string>();
    }
    return std::nullopt;
}

// A template is a string, or a list of named templates of which "default" is the one.
std::optional<std::string> templateText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_array()) return std::nullopt;
    for (const Json& entry : value) {
        if (entry.is_object() && entry.value("name", "") == "default" && entry.contains("template") &&
            entry["template"].is_string()) {
            return entry["template"].get<std::string>();
        }
    }
    return std::nullopt;
}

// Where each added token's id sits in the list, so a later file's entry replaces an earlier one.
using AddedPositions = std::unordered_map<TokenId, std::size_t>;

void addToken(TokenizerFiles& files, AddedPositions& positions, AddedToken token) {
    const auto [found, inserted] = positions.try_emplace(token.id, files.addedTokens.size());
    if (!inserted) {
        files.addedTokens[found->second] = std::move(token);
        return;
    }
    files.addedTokens.push_back(std::move(token));
}

std::expected<void, TokenizerError> readVocabulary(const Json& vocabulary, TokenizerFiles& files) {
    if (!vocabulary.is_object()) return Unexpected(TokenizerError::unreadableFiles);
    files.vocabulary.reserve(vocabulary.size());
    for (const auto& [piece, id] : vocabulary.items()) {
        if (!isValidId(id)) return Unexpected(TokenizerError::unreadableFiles);
        files.vocabulary.emplace(piece, id.get<TokenId>());
    }
    return {};
}

std::optional<std::pair<std::string, std::string>> mergeFromLine(std::string_view line) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0 || space + 1 >= line.size()) return std::nullopt;
    if (line.find(' ', space + 1) != std::string_view::npos) return std::nullopt;
    return std::pair{std::string(line.substr(0, space)), std::string(line.substr(space + 1))};
}

// The tokenizers library's own file: model, normaliser and pre-tokenizer must be the byte-level
// BPE kind; anything else would tokenize differently, so it is refused rather than guessed.
std::expected<void, TokenizerError> readTokenizerJson(const Json& json, TokenizerFiles& files,
                                                      AddedPositions& positions) {
    if (!json.is_object() || !json.contains("model") || !json["model"].is_object()) {
        return Unexpected(TokenizerError::unreadableFiles);
    }
    const Json& model = json["model"];
    if (model.value("type", "BPE") != "BPE") return Unexpected(TokenizerError::unsupportedTokenizer);
    // The vocabulary and merges are large: read them in place rather than through copies.
    const auto vocabulary = model.find("vocab");
    const auto merges = model.find("merges");
    if (vocabulary == model.end() || merges == model.end() || !merges->is_array()) {
        return Unexpected(TokenizerError::unreadableFiles);
    }
    if (auto read = readVocabulary(*vocabulary, files); !read) return read;

    files.merges.reserve(merges->size());
    for (const Json& merge : *merges) {
        if (merge.is_string()) {
            auto pair = mergeFromLine(merge.get<std::string>());
            if (!pair) return Unexpected(TokenizerError::unreadableFiles);
            files.merges.push_back(std::move(*pair));
        } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
            files.merges.emplace_back(merge[0].get<std::string>(), merge[1].get<std::string>());
        } else {
            return Unexpected(TokenizerError::unreadableFiles);
        }
    }

    const Json normalizer = json.value("normalizer", Json());
    if (normalizer.is_null()) {
        files.normalizesNfc = false;
    } else if (!normalizer.is_object() || normalizer.value("type", "") != "NFC") {
        return Unexpected(TokenizerError::unsupportedTokenizer);
    }

    const Json preTokenizer = json.value("pre_tokenizer", Json());
    const Json steps = preTokenizer.is_object() && preTokenizer.value("type", "") == "Sequence"
                           ? preTokenizer.value("pretokenizers", Json())
                           : Json();
    if (!steps.is_array() || steps.size() != 2 || !steps[0].is_object() || !steps[1].is_object()) {
        return Unexpected(TokenizerError::unsupportedTokenizer);
    }
    const Json& split = steps[0];
    const Json& byteLevel = steps[1];
    const Json pattern = split.value("pattern", Json::object()).value("Regex", Json());
    if (split.value("type", "") != "Split" || !pattern.is_string() || split.value("behavior", "") != "Isolated" ||
        split.value("invert", false) || byteLevel.value("type", "") != "ByteLevel" ||
        byteLevel.value("use_regex", true) || byteLevel.value("add_prefix_space", false)) {
        return Unexpected(TokenizerError::unsupportedTokenizer);
    }
    files.splitPattern = pattern.get<std::string>();

    // Read in place: a copy of a long list costs as much as parsing it.
    const auto addedTokens = json.find("added_tokens");
    if (addedTokens == json.end()) return {};
    for (const Json& token : *addedTokens) {
        if (!token.is_object() || !token.contains("id") || !isValidId(token["id"]) || !token.contains("content") ||
            !token["content"].is_string()) {
            return Unexpected(TokenizerError::unreadableFiles);
        }
        addToken(files, positions,
                 {token["id"].get<TokenId>(), token["content"].get<std::string>(), token.value("special", false)});
    }
    return {};
}

std::expected<void, TokenizerError> readVocabularyAndMerges(const std::filesystem::path& folder,
                                                            TokenizerFiles& files) {
    const auto vocabulary = readJson(folder / "vocab.json");
    if (!vocabulary) return Unexpected(vocabulary.error());
    if (auto read = readVocabulary(*vocabulary, files); !read) return read;
    const auto merges = readText(folder / "merges.txt");
    if (!merges) return Unexpected(TokenizerError::unreadableFiles);
    std::istringstream lines(*merges);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const bool header = first && line.starts_with("#version");
        first = false;
        if (header || line.empty()) continue;
        auto pair = mergeFromLine(line);
        if (!pair) return Unexpected(TokenizerError::unreadableFiles);
        files.merges.push_back(std::move(*pair));
    }
    files.splitPattern = TokenizerSplit::qwenPattern;
    return {};
}

std::expected<void, TokenizerError> readConfig(const std::filesystem::path& folder, TokenizerFiles& files,
                                               AddedPositions& positions) {
    const std::filesystem::path path = folder / "tokenizer_config.json";
    if (!isFile(path)) return {};
    const auto config = readJson(path);
    if (!config) return Unexpected(config.error());
    if (!config->is_object()) return Unexpected(TokenizerError::unreadableFiles);
    static const Json noTokens = Json::object();
    const auto found = config->find("added_tokens_decoder");
    const Json& decoder = found != config->end() ? *found : noTokens;
    if (!decoder.is_object()) return Unexpected(TokenizerError::unreadableFiles);
    for (const auto& [key, token] : decoder.items()) {
        TokenId id = 0;
        const auto [end, failure] = std::from_chars(key.data(), key.data() + key.size(), id);
        if (failure != std::errc() || end != key.data() + key.size() || id < 0 || id >= idLimit || !token.is_object() ||
            !token.contains("content") || !token["content"].is_string()) {
            return Unexpected(TokenizerError::unreadableFiles);
        }
        addToken(files, positions, {id, token["content"].get<std::string>(), token.value("special", false)});
    }
    files.bosToken = tokenText(*config, "bos_token");
    files.eosToken = tokenText(*config, "eos_token");
    files.unkToken = tokenText(*config, "unk_token");
    files.addsBosToken = config->value("add_bos_token", false) == true;
    if (config->contains("chat_template")) files.chatTemplate = templateText((*config)["chat_template"]);
    return {};
}

// Newer folders keep the template beside the config rather than in it.
std::expected<void, TokenizerError> readSeparateChatTemplate(const std::filesystem::path& folder,
                                                             TokenizerFiles& files) {
    if (files.chatTemplate) return {};
    if (isFile(folder / "chat_template.jinja")) {
        files.chatTemplate = readText(folder / "chat_template.jinja");
        if (!files.chatTemplate) return Unexpected(TokenizerError::unreadableFiles);
    } else if (isFile(folder / "chat_template.json")) {
        const auto json = readJson(folder / "chat_template.json");
        if (!json) return Unexpected(json.error());
        if (json->is_object() && json->contains("chat_template"))
            files.chatTemplate = templateText((*json)["chat_template"]);
    }
    return {};
}

}  // namespace

std::expected<TokenizerFiles, TokenizerError> TokenizerFiles::read(const std::filesystem::path& folder) try {
    TokenizerFiles files;
    AddedPositions positions;
    std::expected<void, TokenizerError> read;
    if (isFile(folder / "tokenizer.json")) {
        const auto json = readJson(folder / "tokenizer.json");
        if (!json) return Unexpected(json.error());
        read = readTokenizerJson(*json, files, positions);
    } else if (isFile(folder / "vocab.json") && isFile(folder / "merges.txt")) {
        read = readVocabularyAndMerges(folder, files);
    } else {
        return Unexpected(TokenizerError::missingFiles);
    }
    if (!read) return Unexpected(read.error());
    if (read = readConfig(folder, files, positions); !read) return Unexpected(read.error());
    if (read = readSeparateChatTemplate(folder, files); !read) return Unexpected(read.error());
    return files;
} catch (const nlohmann::json::exception&) {
    // A field of the wrong type somewhere in the files.
    return Unexpected(TokenizerError::unreadableFiles);
}

}  // namespace quillora
