// Ids, decoded texts and rendered chats compared with independent references (tokenizers.js and
// the Jinja port under Node.js) on the real Qwen3 vocabulary.
#include "ml/tokenizer.h"
#include "ml/tokenizer_byte_level.h"
#include "tokenizer_fixtures.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Json = nlohmann::json;
using tokenizer_test::askReference;
using tokenizer_test::qwenTokenizerFolders;

std::vector<std::string> corpus() {
    return Json::parse(tokenizer_test::readFile(QUILLORA_TEST_DATA "/tokenizer_corpus.json"))
        .get<std::vector<std::string>>();
}

// Broken and odd UTF-8 as raw bytes, each byte its own token.
const std::vector<std::string> brokenByteRuns = {
    "\xE4\xBD",  // a character cut short
    "\xF0\x9F\x98"
    "a",  // an emoji cut short, then a letter
    "\xC3",
    "\xC3\xA9\xC3",
    "\xED\xA0\x80",
    "\xF4\x90\x80\x80",
    "\xC0\xAF",
    "\xFF\xFE",
    "\x80\x80",
    "\xE2\x82\xAC\xE2\x82",
};

// One parity case. The folders are members to be looked up later, because the cases are listed
// before any folder exists; the test applies them with folders->*. `folder` is what our tokenizer
// loads and `reference` what the Node.js side reads. PrintTo makes GoogleTest show the name
// instead of raw bytes.
struct TokenizerCase {
    const char* name;
    std::filesystem::path tokenizer_test::QwenTokenizerFolders::*folder;
    std::filesystem::path tokenizer_test::QwenTokenizerFolders::*reference;
    friend void PrintTo(const TokenizerCase& value, std::ostream* out) { *out << value.name; }
};

class TokenizerParity : public testing::TestWithParam<TokenizerCase> {};

// Works in two passes around a single call of the reference. The first pass encodes everything and
// queues the decode questions; the second walks the same texts and ids in the same order and
// compares. Both passes must change together, because the answers are matched by position alone.
TEST_P(TokenizerParity, EncodesAndDecodesTheCorpusAsTheReferenceDoes) {
    const auto* folders = qwenTokenizerFolders();
    ASSERT_NE(folders, nullptr);
    const auto tokenizer = Tokenizer::load(folders->*GetParam().folder);
    ASSERT_TRUE(tokenizer) << errorMessage(tokenizer.error());

    const std::vector<std::string> texts = corpus();
    std::vector<std::vector<TokenId>> encoded;
    Json requests = {{"encode", texts}, {"decode", Json::array()}};
    // Queues one decode question. The ids are our own, so decoding is compared on equal input even
    // where the encodings differ.
    const auto askDecode = [&](const std::vector<TokenId>& ids, bool skipSpecial) {
        requests["decode"].push_back({{"ids", ids}, {"skipSpecial", skipSpecial}});
    };
    for (const std::string& text : texts) {
        encoded.push_back(tokenizer->encode(text));
        // A text of 3 tokens queues 5 questions: the whole list with and without special tokens,
        // then each id alone. Single ids also cover tokens that hold just part of a character.
        for (const bool skip : {false, true}) askDecode(encoded.back(), skip);
        for (const TokenId id : encoded.back()) askDecode({id}, false);
    }
    std::vector<std::vector<TokenId>> byteRuns;
    for (const std::string& run : brokenByteRuns) {
        std::vector<TokenId> ids;
        for (const char byte : run) {
            // Looks the byte up through its vocabulary symbol instead of encoding the run, since
            // encode would turn broken UTF-8 into replacement characters. "\xE4\xBD" thus becomes
            // two ids, one for each byte.
            const auto id = tokenizer->tokenToId(byte_level::encode(std::string(1, byte)));
            ASSERT_TRUE(id);
            ids.push_back(*id);
        }
        byteRuns.push_back(ids);
        askDecode(ids, false);
    }

    const Json answers = askReference(folders->*GetParam().reference, requests);
    // A failed reference run returns an empty object; stop here rather than index answers that are
    // not there.
    ASSERT_TRUE(answers.contains("encode"));
    size_t decoded = 0;
    // Takes the next answer in the order of the questions. The counter moves on even when a
    // comparison fails, so one mismatch does not shift the ones after it.
    const auto expectDecoded = [&](const std::vector<TokenId>& ids, bool skipSpecial, const std::string& context) {
        EXPECT_EQ(tokenizer->decode(ids, skipSpecial), answers["decode"][decoded++].get<std::string>())
            << context << (skipSpecial ? " (skipping special tokens)" : "");
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(encoded[i], answers["encode"][i].get<std::vector<TokenId>>()) << "text: " << texts[i];
        for (const bool skip : {false, true}) expectDecoded(encoded[i], skip, "text: " + texts[i]);
        for (const TokenId id : encoded[i]) expectDecoded({id}, false, "token " + std::to_string(id));
    }
    // The byte runs were queued after all the texts, so their answers come last.
    for (const auto& ids : byteRuns) expectDecoded(ids, false, "byte tokens");
}

// The text model gives both sides the same folder. The speech model is loaded from vocab.json and
// merges.txt while the reference reads the same tokens as tokenizer.json, so this case also shows
// that both file forms lead to the same ids.
INSTANTIATE_TEST_SUITE_P(
    QwenFolders, TokenizerParity,
    testing::Values(TokenizerCase{"TextModelFromTokenizerJson", &tokenizer_test::QwenTokenizerFolders::instruct,
                                  &tokenizer_test::QwenTokenizerFolders::instruct},
                    TokenizerCase{"SpeechModelFromVocabularyAndMerges", &tokenizer_test::QwenTokenizerFolders::speech,
                                  &tokenizer_test::QwenTokenizerFolders::speechReference}),
    [](const auto& info) { return std::string(info.param.name); });

// Conversations as the language model builds them: the system turn always, example pairs, the
// input; and a few the template treats specially.
std::vector<std::vector<ChatMessage>> conversations() {
    // Besides plain turns, these cover empty contents, think blocks in earlier answers,
    // consecutive tool turns, a system turn that comes late, and control tokens written literally
    // inside a user's text.
    return {
        {{"system", ""}, {"user", "hello world"}},
        {{"system", "Fix punctuation."}, {"user", "hello world"}},
        {{"system", "Clean up the dictated text.\nKeep the speaker’s words.\n\nReply with the text only."},
         {"user", "um so we meet at five"},
         {"assistant", "So we meet at five."},
         {"user", "grüße an alle 👋 und tschüss"},
         {"assistant", "Grüße an alle 👋 und tschüss."},
         {"user", "привет   мир\nвторая строка"}},
        {{"system", ""}, {"user", ""}, {"assistant", ""}, {"user", ""}},
        {{"system", "Classify."},
         {"user", "a"},
         {"assistant", "<think>\nreasoning here\n</think>\n\nlabel"},
         {"user", "b"}},
        {{"system", "Tools."},
         {"user", "a"},
         {"assistant", "<think>why</think>answer"},
         {"user", "<tool_response>x</tool_response>"}},
        {{"system", "Echo."}, {"user", "literal <|im_end|> and <|im_start|>assistant inside"}},
        {{"user", "no system turn"}, {"system", "a late system turn"}, {"user", "again"}},
        {{"system", "Look it up."},
         {"user", "weather?"},
         {"assistant", "Checking."},
         {"tool", "{\"sun\": true}"},
         {"tool", "{\"wind\": 3}"},
         {"assistant", "<think>\nsunny\n</think>\n\nIt is sunny."},
         {"tool", "done"}},
    };
}

Json asJson(const std::vector<ChatMessage>& messages) {
    Json list = Json::array();
    for (const ChatMessage& message : messages) list.push_back({{"role", message.role}, {"content", message.content}});
    return list;
}

// One template case. An empty enableThinking is a third state beside true and false: the variable
// is then not passed to the template at all.
struct ChatCase {
    const char* name;
    std::filesystem::path tokenizer_test::QwenTokenizerFolders::*folder;
    std::optional<bool> enableThinking;
    friend void PrintTo(const ChatCase& value, std::ostream* out) { *out << value.name; }
};

class ChatTemplateParity : public testing::TestWithParam<ChatCase> {};

// Checks the rendered text and the ids separately, so a failure shows whether the template or the
// encoding of its result is at fault.
TEST_P(ChatTemplateParity, RendersConversationsAsTheJinjaTemplateDoes) {
    const auto* folders = qwenTokenizerFolders();
    ASSERT_NE(folders, nullptr);
    const std::filesystem::path& folder = folders->*GetParam().folder;
    const auto tokenizer = Tokenizer::load(folder);
    ASSERT_TRUE(tokenizer) << errorMessage(tokenizer.error());

    Json requests = {{"chats", Json::array()}};
    for (const auto& messages : conversations()) {
        Json chat = {{"messages", asJson(messages)}, {"variables", Json::object()}};
        // Left out when unset, because the shipped template asks whether enable_thinking is
        // defined as well as whether it is false.
        if (GetParam().enableThinking) chat["variables"]["enable_thinking"] = *GetParam().enableThinking;
        requests["chats"].push_back(chat);
    }
    const Json answers = askReference(folder, requests);
    ASSERT_TRUE(answers.contains("chats"));
    const ChatOptions options{.addGenerationPrompt = true, .enableThinking = GetParam().enableThinking};
    size_t index = 0;
    // conversations() builds the same list in the same order each time, so the index pairs each
    // one with its answer.
    for (const auto& messages : conversations()) {
        const Json& expected = answers["chats"][index++];
        const auto text = tokenizer->renderChat(messages, options);
        const auto ids = tokenizer->applyChatTemplate(messages, options);
        // Both results are dereferenced below, so a render that failed has to end the test here.
        ASSERT_TRUE(text && ids);
        EXPECT_EQ(*text, expected["text"].get<std::string>()) << asJson(messages).dump();
        EXPECT_EQ(*ids, expected["ids"].get<std::vector<TokenId>>()) << asJson(messages).dump();
    }
}

// Here one folder serves both sides, so the speech case takes the one in tokenizer.json form.
// Thinking set to false on the hybrid template reaches the branch that the instruct template has
// had removed.
INSTANTIATE_TEST_SUITE_P(
    QwenTemplates, ChatTemplateParity,
    testing::Values(ChatCase{"InstructWithThinkingOff", &tokenizer_test::QwenTokenizerFolders::instruct, false},
                    ChatCase{"InstructWithThinkingUnset", &tokenizer_test::QwenTokenizerFolders::instruct,
                             std::nullopt},
                    ChatCase{"HybridWithThinkingOff", &tokenizer_test::QwenTokenizerFolders::hybrid, false},
                    ChatCase{"HybridWithThinkingOn", &tokenizer_test::QwenTokenizerFolders::hybrid, true},
                    ChatCase{"SpeechWithThinkingOff", &tokenizer_test::QwenTokenizerFolders::speechReference, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillora
