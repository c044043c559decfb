// quillora-tokenizer: the model tokenizer on the command line.
//   quillora-tokenizer encode <model folder>        each line of input → its ids, space-separated
//   quillora-tokenizer decode <model folder> [--skip-special]   each line of ids → its text
//   quillora-tokenizer chat <model folder> [--ids]  a JSON chat on input → the rendered prompt
// A chat is {"messages": [{"role": …, "content": …}…], "add_generation_prompt": bool,
// "enable_thinking": bool} or just the list of messages.
#include "ml/tokenizer.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quillora::TokenId;
using quillora::Tokenizer;

constexpr std::string_view usage =
    "usage: quillora-tokenizer encode <model folder>\n"
    "       quillora-tokenizer decode <model folder> [--skip-special]\n"
    "       quillora-tokenizer chat <model folder> [--ids]\n";

// Returns 1 so that callers can report and leave in one statement; usage errors exit with 2
// instead.
int fail(std::string_view message) {
    std::cerr << "quillora-tokenizer: " << message << '\n';
    return 1;
}

// Puts the space before every id but the first, so 5, 17 prints as "5 17" and an empty list prints
// an empty line.
void printIds(const std::vector<TokenId>& ids) {
    std::string line;
    for (const TokenId id : ids) {
        if (!line.empty()) line += ' ';
        line += std::to_string(id);
    }
    std::cout << line << '\n';
}

// Prints one output line per input line, which keeps results aligned with the input; reaching the
// end of input is success.
int encodeLines(const Tokenizer& tokenizer) {
    std::string line;
    while (std::getline(std::cin, line)) printIds(tokenizer.encode(line, false));
    return 0;
}

// Works line by line, so output for earlier lines is already written when a bad line ends the run
// with 1. An empty line decodes an empty id list and still yields a line.
int decodeLines(const Tokenizer& tokenizer, bool skipSpecial) {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<TokenId> ids;
        const char* at = line.data();
        const char* end = line.data() + line.size();
        while (at < end) {
            while (at < end && *at == ' ') ++at;
            // Trailing spaces end the line here instead of reaching from_chars, which would reject
            // an empty range.
            if (at == end) break;
            TokenId id = 0;
            // Parsing stops at the first character that is not part of the number. "12 7" gives 12
            // and 7, while "12,7" gives 12 and then fails at the comma on the next round. A number
            // too large for TokenId fails too.
            const auto [next, error] = std::from_chars(at, end, id);
            if (error != std::errc()) return fail("not a token id: " + line);
            ids.push_back(id);
            at = next;
        }
        std::cout << tokenizer.decode(ids, skipSpecial) << '\n';
    }
    return 0;
}

int renderChat(const Tokenizer& tokenizer, bool asIds) {
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    // With exceptions turned off, malformed input gives a discarded value, which is neither object
    // nor array and so fails the is_array() check below.
    const nlohmann::json chat = nlohmann::json::parse(input, nullptr, false);
    // An object without "messages" gives null here and is refused by the same check; an empty list
    // passes.
    const nlohmann::json messages = chat.is_object() ? chat.value("messages", nlohmann::json()) : chat;
    if (!messages.is_array()) return fail("the input is not a JSON chat");
    std::vector<quillora::ChatMessage> list;
    for (const nlohmann::json& message : messages) {
        // The order matters: contains() guards each [] lookup, because reading a missing key of a
        // const object is undefined.
        if (!message.is_object() || !message.contains("role") || !message["role"].is_string() ||
            !message.contains("content") || !message["content"].is_string()) {
            return fail("every message needs a \"role\" and a \"content\" string");
        }
        list.push_back({message["role"].get<std::string>(), message["content"].get<std::string>()});
    }
    // A bare list keeps the defaults of ChatOptions, and so does an option that is missing or not
    // a boolean.
    quillora::ChatOptions options;
    if (chat.is_object()) {
        if (chat.contains("add_generation_prompt") && chat["add_generation_prompt"].is_boolean()) {
            options.addGenerationPrompt = chat["add_generation_prompt"].get<bool>();
        }
        if (chat.contains("enable_thinking") && chat["enable_thinking"].is_boolean()) {
            options.enableThinking = chat["enable_thinking"].get<bool>();
        }
    }
    if (asIds) {
        const auto ids = tokenizer.applyChatTemplate(list, options);
        if (!ids) return fail(quillora::errorMessage(ids.error()));
        printIds(*ids);
    } else {
        // The prompt is written without an added line feed, so the output is exactly the rendered
        // text.
        const auto text = tokenizer.renderChat(list, options);
        if (!text) return fail(quillora::errorMessage(text.error()));
        std::cout << *text;
    }
    return 0;
}

}  // namespace

// Checks the command and flag before loading the model folder, so a usage mistake costs no load.
int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() < 2 || args.size() > 3) {
        std::cerr << usage;
        return 2;
    }
    const std::string_view command = args[0];
    const std::string_view flag = args.size() == 3 ? args[2] : std::string_view();
    // Ties each flag to its command: "decode" with "--ids" prints the usage text, as does "encode"
    // with any non-empty flag.
    const bool knownFlag =
        flag.empty() || (command == "decode" && flag == "--skip-special") || (command == "chat" && flag == "--ids");
    if (!knownFlag || (command != "encode" && command != "decode" && command != "chat")) {
        std::cerr << usage;
        return 2;
    }
    const auto tokenizer = Tokenizer::load(std::string(args[1]));
    if (!tokenizer) return fail(quillora::errorMessage(tokenizer.error()));
    if (command == "encode") return encodeLines(*tokenizer);
    // Any non-empty flag must be --skip-special here, and --ids for chat below, since the check
    // above let nothing else through.
    if (command == "decode") return decodeLines(*tokenizer, !flag.empty());
    return renderChat(*tokenizer, !flag.empty());
}
