/*
 * Runs the tokenizer command line tool as a child process and compares its output with what the
 * library gives in this process for the same model folder. The fixture loads that folder once per
 * suite and hands it both to the tool, as an argument, and to the Tokenizer that computes the
 * expected ids and chat text. Each test feeds standard input through run() and checks output,
 * error text or exit code.
 */
#include "child_process.h"
#include "ml/tokenizer.h"
#include "tokenizer_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillora {
namespace {

const std::string tool = QUILLORA_BINARY_DIR "/tools/quillora-tokenizer";

std::string joinedIds(const std::vector<TokenId>& ids) {
    std::string line;
    // The separator is empty only while the line is, so ids 5 and 7 give "5 7" and an empty list
    // gives an empty string.
    for (const TokenId id : ids) line += (line.empty() ? "" : " ") + std::to_string(id);
    return line;
}

class TokenizerTool : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const auto* folders = tokenizer_test::qwenTokenizerFolders()) {
            s_folder = folders->speech.string();
            if (auto tokenizer = Tokenizer::load(s_folder)) s_tokenizer = std::move(*tokenizer);
        }
    }
    static void TearDownTestSuite() { s_tokenizer.reset(); }

    // A fatal failure here keeps the test body from running, so the bodies may dereference
    // m_tokenizer without a check.
    void SetUp() override { ASSERT_TRUE(s_tokenizer) << "the speech tokenizer folder did not load"; }

    // Takes the arguments by value because the tool path is put in front of them. A failed start
    // is recorded as a test failure and yields a default result, so callers can go on reading its
    // fields.
    static tokenizer_test::ProcessResult run(std::vector<std::string> arguments, const std::string& input) {
        arguments.insert(arguments.begin(), tool);
        const auto result = tokenizer_test::runProcess(arguments, input);
        EXPECT_TRUE(result) << "cannot start " << tool;
        return result.value_or(tokenizer_test::ProcessResult{});
    }

    static inline std::string s_folder;
    static inline std::optional<Tokenizer> s_tokenizer;
    const std::string& m_folder = s_folder;
    const std::optional<Tokenizer>& m_tokenizer = s_tokenizer;
};

TEST_F(TokenizerTool, EncodesAndDecodesLineByLine) {
    const std::vector<std::string> lines = {"Hello, world!", "  Grüße   aus Köln", "",
                                            "language German<asr_text>Hallo<|im_end|>"};
    std::string input;
    std::string expectedIds;
    for (const std::string& line : lines) {
        input += line + "\n";
        expectedIds += joinedIds(m_tokenizer->encode(line)) + "\n";
    }
    const auto encoded = run({"encode", m_folder}, input);
    EXPECT_EQ(encoded.exitCode, 0) << encoded.errors;
    EXPECT_EQ(encoded.output, expectedIds);

    EXPECT_EQ(run({"decode", m_folder}, encoded.output).output, input);
    const auto skipping = run({"decode", m_folder, "--skip-special"}, encoded.output);
    // Skipping removes <|im_end|> but keeps <asr_text>, and the empty third line still produces a
    // line.
    EXPECT_EQ(skipping.output, "Hello, world!\n  Grüße   aus Köln\n\nlanguage German<asr_text>Hallo\n");
}

TEST_F(TokenizerTool, RendersAChatGivenAsJson) {
    const std::vector<ChatMessage> messages = {
        {"system", "Fix punctuation."}, {"user", "hello"}, {"assistant", "Hello."}, {"user", "bye"}};
    const std::string chat =
        R"({"messages": [{"role": "system", "content": "Fix punctuation."}, {"role": "user", "content": "hello"},
        {"role": "assistant", "content": "Hello."}, {"role": "user", "content": "bye"}], "enable_thinking": false})";
    // The JSON sets only enable_thinking, so addGenerationPrompt = true here states what the tool
    // must do by default.
    const ChatOptions options{.addGenerationPrompt = true, .enableThinking = false};
    const auto text = run({"chat", m_folder}, chat);
    EXPECT_EQ(text.exitCode, 0) << text.errors;
    EXPECT_EQ(text.output, m_tokenizer->renderChat(messages, options).value());
    EXPECT_EQ(run({"chat", m_folder, "--ids"}, chat).output,
              joinedIds(m_tokenizer->applyChatTemplate(messages, options).value()) + "\n");
}

TEST_F(TokenizerTool, ExplainsWhatWentWrong) {
    const tokenizer_test::ScratchFolder empty;
    // Exit code 1 goes with unusable folders or input, 2 with a wrong command line.
    const struct {
        std::vector<std::string> arguments;
        std::string input;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"encode", empty.path().string()}, "x\n", 1, "The model folder has no tokenizer files."},
        {{"chat", m_folder}, "{\"messages\": 3}", 1, "the input is not a JSON chat"},
        {{"decode", m_folder}, "12 x\n", 1, "not a token id"},
        {{"translate", m_folder}, "", 2, "usage:"},
        {{"encode", m_folder, "--ids"}, "", 2, "usage:"},
    };
    for (const auto& [arguments, input, exitCode, message] : cases) {
        const auto result = run(arguments, input);
        EXPECT_EQ(result.exitCode, exitCode) << arguments[0];
        EXPECT_NE(result.errors.find(message), std::string::npos) << result.errors;
    }
}

}  // namespace
}  // namespace quillora
