#include "ml/tokenizer.h"

#include "ml/tokenizer_byte_level.h"
#include "ml/tokenizer_split.h"
#include "ml/tokenizer_utf8.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace quillora {

namespace {

// Room for ids left unused between the vocabulary and the added tokens.
constexpr std::size_t idSlack = 4096;

}  // namespace

struct Tokenizer::State {
    TokenizerFiles files;
    TokenizerBpe bpe;
    TokenizerSplit split;
    std::unordered_map<std::string, TokenId> addedIds;
    // Indexed by id: the vocabulary piece, its raw bytes, and whether it is an added token.
    struct Entry {
        std::string piece;
        std::string bytes;
        bool present = false;
        bool added = false;
        bool special = false;
    };
    std::vector<Entry> entries;
    // Added tokens by first byte, longest first, for leftmost-longest matching.
    std::array<std::vector<const AddedToken*>, 256> addedByFirstByte;
    std::optional<std::expected<ChatTemplate, TokenizerError>> chatTemplate;

    State(TokenizerFiles files, TokenizerBpe bpe, TokenizerSplit split)
        : files(std::move(files)), bpe(std::move(bpe)), split(std::move(split)) {}

    [[nodiscard]] std::optional<TokenId> idOf(const std::optional<std::string>& token) const {
        if (!token) return std::nullopt;
        if (const auto added = addedIds.find(*token); added != addedIds.end()) return added->second;
        if (const auto found = files.vocabulary.find(*token); found != files.vocabulary.end()) return found->second;
        return std::nullopt;
    }
};

std::expected<Tokenizer, TokenizerError> Tokenizer::load(const std::filesystem::path& folder) {
    auto files = TokenizerFiles::read(folder);
    if (!files) return std::unexpected(files.error());
    auto bpe = TokenizerBpe::create(files->vocabulary, files->merges);
    if (!bpe) return std::unexpected(TokenizerError::unreadableFiles);
    auto split = TokenizerSplit::create(files->splitPattern);
    if (!split) return std::unexpected(TokenizerError::unsupportedTokenizer);

    auto state = std::make_shared<State>(std::move(*files), std::move(*bpe), std::move(*split));
    // The merges are in the matcher now; only the vocabulary is still needed.
    state->files.merges = {};

    TokenId largest = -1;
    for (const auto& [piece, id] : state->files.vocabulary) largest = std::max(largest, id);
    for (const AddedToken& token : state->files.addedTokens) largest = std::max(largest, token.id);
    // The table is indexed by id: ids far beyond the pieces present would size it from one number.
    const std::size_t pieces = state->files.vocabulary.size() + state->files.addedTokens.size();
    if (largest >= 0 && static_cast<std::size_t>(largest) >= 2 * pieces + idSlack)
        return std::unexpected(TokenizerError::unreadableFiles);
    state->entries.resize(static_cast<size_t>(largest + 1));
    for (const auto& [piece, id] : state->files.vocabulary) {
        State::Entry& entry = state->entries[static_cast<size_t>(id)];
        entry.piece = piece;
        entry.bytes = byte_level::decode(piece);
        entry.present = true;
    }
    for (const AddedToken& token : state->files.addedTokens) {
        State::Entry& entry = state->entries[static_cast<size_t>(token.id)];
        entry = {token.content, token.content, true, true, token.special};
        state->addedIds[token.content] = token.id;
        if (!token.content.empty()) {
            state->addedByFirstByte[static_cast<unsigned char>(token.content.front())].push_back(&token);
        }
    }
    for (auto& candidates : state->addedByFirstByte) {
        std::ranges::stable_sort(candidates, std::ranges::greater(),
                                 [](const AddedToken* token) { return token->content.size(); });
    }

    if (state->files.chatTemplate) {
        state->chatTemplate = ChatTemplate::parse(*state->files.chatTemplate);
    }
    return Tokenizer(std::move(state));
}

std::vector<TokenId> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const {
    const State& state = *m_state;
    std::vector<TokenId> ids;
    ids.reserve(text.size() / 3 + 4);
    if (addSpecialTokens && state.files.addsBosToken) {
        if (const auto bos = bosTokenId()) ids.push_back(*bos);
    }
    const std::string valid = toValidUtf8(text);
    const std::string_view rest = valid;
    size_t plainStart = 0;
    size_t i = 0;
    while (i < rest.size()) {
        const AddedToken* match = nullptr;
        for (const AddedToken* candidate : state.addedByFirstByte[static_cast<unsigned char>(rest[i])]) {
            if (rest.substr(i).starts_with(candidate->content)) {
                match = candidate;
                break;
            }
        }
        if (match == nullptr) {
            ++i;
            continue;
        }
        encodeOrdinaryText(rest.substr(plainStart, i - plainStart), ids);
        ids.push_back(match->id);
        i += match->content.size();
        plainStart = i;
    }
    encodeOrdinaryText(rest.substr(plainStart), ids);
    return ids;
}

std::vector<TokenId> Tokenizer::encodeOrdinary(std::string_view text) const {
    std::vector<TokenId> ids;
    encodeOrdinaryText(toValidUtf8(text), ids);
    return ids;
}

void Tokenizer::encodeOrdinaryText(std::string_view text, std::vector<TokenId>& ids) const {
    if (text.empty()) return;
    const State& state = *m_state;
    const std::string normalized = state.files.normalizesNfc ? toNfc(text) : std::string(text);
    std::vector<std::string_view> pieces;
    state.split.split(normalized, pieces);
    for (const std::string_view piece : pieces) state.bpe.encode(piece, ids);
}

std::string Tokenizer::decode(std::span<const TokenId> ids, bool skipSpecialTokens) const {
    const State& state = *m_state;
    std::string bytes;
    for (const TokenId id : ids) {
        if (id < 0 || static_cast<size_t>(id) >= state.entries.size()) continue;
        const State::Entry& entry = state.entries[static_cast<size_t>(id)];
        if (!entry.present || (skipSpecialTokens && entry.special)) continue;
        bytes += entry.bytes;
    }
    return toValidUtf8(bytes);
}

std::optional<TokenId> Tokenizer::tokenToId(std::string_view token) const { return m_state->idOf(std::string(token)); }

std::optional<std::string> Tokenizer::idToToken(TokenId id) const {
    const State& state = *m_state;
    if (id < 0 || static_cast<size_t>(id) >= state.entries.size() || !state.entries[static_cast<size_t>(id)].present) {
        return std::nullopt;
    }
    return state.entries[static_cast<size_t>(id)].piece;
}

bool Tokenizer::isSpecial(TokenId id) const {
    const State& state = *m_state;
    return id >= 0 && static_cast<size_t>(id) < state.entries.size() && state.entries[static_cast<size_t>(id)].special;
}

std::optional<std::string> Tokenizer::bosToken() const { return m_state->files.bosToken; }
std::optional<std::string> Tokenizer::eosToken() const { return m_state->files.eosToken; }
std::optional<std::string> Tokenizer::unkToken() const { return m_state->files.unkToken; }
std::optional<TokenId> Tokenizer::bosTokenId() const { return m_state->idOf(m_state->files.bosToken); }
std::optional<TokenId> Tokenizer::eosTokenId() const { return m_state->idOf(m_state->files.eosToken); }
std::optional<TokenId> Tokenizer::unkTokenId() const { return m_state->idOf(m_state->files.unkToken); }

std::expected<std::string, TokenizerError> Tokenizer::renderChat(std::span<const ChatMessage> messages,
                                                                 const ChatOptions& options) const {
    const auto& chatTemplate = m_state->chatTemplate;
    if (!chatTemplate) return std::unexpected(TokenizerError::missingChatTemplate);
    if (!*chatTemplate) return std::unexpected(chatTemplate->error());
    return (*chatTemplate)->render(messages, options);
}

std::expected<std::vector<TokenId>, TokenizerError> Tokenizer::applyChatTemplate(std::span<const ChatMessage> messages,
                                                                                 const ChatOptions& options) const {
    const auto text = renderChat(messages, options);
    if (!text) return std::unexpected(text.error());
    return encode(*text, false);
}

}  // namespace quillora
