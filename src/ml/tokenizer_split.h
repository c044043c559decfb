#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillora {

// The regex pre-tokenizer: cuts text into the pieces that BPE then encodes one by one. Matches and
// the text between them both become pieces ("isolated" splitting).
class TokenizerSplit {
public:
    // The pattern in the Oniguruma dialect tokenizer files use; nullopt when it does not compile.
    [[nodiscard]] static std::optional<TokenizerSplit> create(std::string_view pattern);

    // Appends the pieces of valid UTF-8 text, in order; together they are the whole text.
    void split(std::string_view text, std::vector<std::string_view>& pieces) const;

    // The pattern of Qwen2 and Qwen3, for folders that ship vocab.json and merges.txt only.
    static constexpr std::string_view qwenPattern =
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

private:
    struct Compiled;
    explicit TokenizerSplit(std::shared_ptr<const Compiled> compiled) : m_compiled(std::move(compiled)) {}

    std::shared_ptr<const Compiled> m_compiled;
};

}  // namespace quillora
