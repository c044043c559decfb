/*
 * Turns a conversation into token ids by rendering the chat template around placeholders and
 * putting the real contents back while encoding. `of` lays out the turns and hands them to
 * `ofMessages`, which does the rendering and encoding; `prefix` calls `of` with two different
 * inputs and keeps what both results start with. Added tokens are looked for only in text the
 * template wrote. `key` hashes the same instructions and examples without a tokenizer, and nothing
 * is kept between calls.
 */
#include "languagemodel/prompt_tokens.h"

#include <QHashFunctions>

#include <algorithm>
#include <string_view>

namespace quillora::PromptTokens {
namespace {

// A marker that no message holds, so that the rendered text can be cut back into the template's
// own text and the messages.
std::string markerFor(const std::vector<ChatMessage>& messages) {
    std::string marker = "\x1f\xe2\x80\xa6marker";
    for (int round = 0;; ++round) {
        const bool clash = std::ranges::any_of(
            messages, [&](const ChatMessage& message) { return message.content.find(marker) != std::string::npos; });
        if (!clash) return marker;
        // A clash in round 0 appends "0", one in round 1 appends "1", giving "marker01" at the
        // end. The loop must finish, since the marker grows each round and no message can hold a
        // text longer than itself.
        marker += std::to_string(round);
    }
}

// True when `text` at `at` starts an added token the tokenizer recognises, whose length goes to
// `length`. Added tokens of the Qwen templates are written in angle brackets.
bool addedTokenAt(const Tokenizer& tokenizer, std::string_view text, std::size_t at, std::size_t& length, TokenId& id) {
    if (text[at] != '<') return false;
    const std::size_t close = text.find('>', at + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view candidate = text.substr(at, close + 1 - at);
    // The search starts at 1 to skip the opening bracket. For "<<x>" the first bracket is refused
    // here, and the caller's scan then tries "<x>" from the second.
    if (candidate.find_first_of(" \n\t<", 1) != std::string_view::npos) return false;
    const auto whole = tokenizer.encode(candidate, false);
    if (whole.size() != 1) return false;
    if (tokenizer.encodeOrdinary(candidate) == whole) return false;  // an ordinary vocabulary piece
    // `length` and `id` are written only on success.
    length = candidate.size();
    id = whole.front();
    return true;
}

}  // namespace

std::expected<std::vector<TokenId>, TokenizerError> ofMessages(const Tokenizer& tokenizer,
                                                               std::vector<ChatMessage> messages) {
    // The marker has to be chosen while the messages still hold their contents, because the loop
    // below moves them out.
    const std::string marker = markerFor(messages);
    std::vector<std::string> contents;
    contents.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        contents.push_back(std::move(messages[i].content));
        messages[i].content = marker + std::to_string(i) + marker;
    }
    ChatOptions options;
    options.addGenerationPrompt = true;
    options.enableThinking = false;
    const auto rendered = tokenizer.renderChat(messages, options);
    if (!rendered) return std::unexpected(rendered.error());

    // Ordinary text (template text and message contents alike) is gathered and encoded in one run
    // between two added tokens, which gives the same ids as encoding the whole rendering would.
    std::vector<TokenId> ids;
    std::string plain;
    const std::string_view text(*rendered);
    std::size_t at = 0;
    while (at < text.size()) {
        // The placeholder carries its index, so a content lands wherever the template put its
        // message. The content goes straight to `plain` and the scan resumes after the closing
        // marker, so brackets inside a message never reach `addedTokenAt`.
        if (text.compare(at, marker.size(), marker) == 0) {
            const std::size_t digits = at + marker.size();
            const std::size_t end = text.find(marker, digits);
            const auto index = std::stoul(std::string(text.substr(digits, end - digits)));
            plain += contents.at(index);
            at = end + marker.size();
            continue;
        }
        std::size_t length = 0;
        TokenId id = 0;
        if (addedTokenAt(tokenizer, text, at, length, id)) {
            // The gathered text comes before this token, so its ids must be added first.
            const auto run = tokenizer.encodeOrdinary(plain);
            ids.insert(ids.end(), run.begin(), run.end());
            plain.clear();
            ids.push_back(id);
            at += length;
            continue;
        }
        plain += text[at];
        ++at;
    }
    // Text after the last added token has not been encoded yet.
    const auto run = tokenizer.encodeOrdinary(plain);
    ids.insert(ids.end(), run.begin(), run.end());
    return ids;
}

// Two examples give six messages: system, two user and assistant pairs, then the input.
std::expected<std::vector<TokenId>, TokenizerError> of(const Tokenizer& tokenizer, const QString& instructions,
                                                       const QList<Exchange>& examples, const QString& input) {
    std::vector<ChatMessage> messages;
    messages.push_back({"system", instructions.toStdString()});
    for (const Exchange& example : examples) {
        messages.push_back({"user", example.input.toStdString()});
        messages.push_back({"assistant", example.reply.toStdString()});
    }
    messages.push_back({"user", input.toStdString()});
    return ofMessages(tokenizer, std::move(messages));
}

std::expected<std::vector<TokenId>, TokenizerError> prefix(const Tokenizer& tokenizer, const QString& instructions,
                                                           const QList<Exchange>& examples) {
    auto first = of(tokenizer, instructions, examples, QStringLiteral("a"));
    if (!first) return first;
    auto second = of(tokenizer, instructions, examples, QStringLiteral("b c"));
    if (!second) return second;
    // The inputs differ from their first character, and the cut is made on ids, not on text. A
    // token that joins template text to the input therefore differs too and is dropped: [5, 6, 7,
    // 20] against [5, 6, 8, 21] leaves [5, 6].
    const auto [end, unused] = std::ranges::mismatch(*first, *second);
    first->erase(end, first->end());
    return first;
}

std::int64_t key(const QString& instructions, const QList<Exchange>& examples) {
    size_t hash = qHash(instructions, 0x5157);
    hash = qHashMulti(hash, examples.size());
    // Each result seeds the next step, so the order of the examples changes the key. Different
    // texts can still share a key, so equal keys do not prove equal prompts.
    for (const Exchange& example : examples) hash = qHashMulti(hash, example.input, example.reply);
    return static_cast<std::int64_t>(hash);
}

}  // namespace quillora::PromptTokens
