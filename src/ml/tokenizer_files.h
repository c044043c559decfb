#pragma once

#include "ml/tokenizer_bpe.h"
#include "ml/tokenizer_error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillora {

struct AddedToken {
    TokenId id = 0;
    std::string content;
    bool special = false;
};

// What a model folder says about its tokenizer, read from tokenizer.json, or from vocab.json with
// merges.txt, together with tokenizer_config.json and any separate chat template file.
struct TokenizerFiles {
    std::unordered_map<std::string, TokenId> vocabulary;  // byte-level pieces
    std::vector<std::pair<std::string, std::string>> merges;
    std::vector<AddedToken> addedTokens;
    std::string splitPattern;
    bool normalizesNfc = true;
    bool addsBosToken = false;
    std::optional<std::string> bosToken;
    std::optional<std::string> eosToken;
    std::optional<std::string> unkToken;
    std::optional<std::string> chatTemplate;

    [[nodiscard]] static std::expected<TokenizerFiles, TokenizerError> read(const std::filesystem::path& folder);
};

}  // namespace quillora
