#include "ml/tokenizer.h"
#include "tokenizer_fixtures.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Json = nlohmann::json;

const std::vector<ChatMessage> example = {{"system", "Fix punctuation."}, {"user", "hello world"}};
constexpr std::string_view exampleText =
    "<|im_start|>system\nFix punctuation.<|im_end|>\n<|im_start|>user\nhello world<|im_end|>\n<|im_start|>assistant\n";

// A tiny tokenizer with the given extra files beside it.
std::expected<Tokenizer, TokenizerError> tokenizerWith(const tokenizer_test::ScratchFolder& folder,
                                                       const std::vector<std::pair<std::string, std::string>>& files) {
    tokenizer_test::writeFile(folder.path() / "tokenizer.json", tokenizer_test::tinyTokenizer({}, {}).dump());
    for (const auto& [name, text] : files) tokenizer_test::writeFile(folder.path() / name, text);
    return Tokenizer::load(folder.path());
}

TEST(ChatTemplate, FindsTheTemplateWhereverTheFolderKeepsIt) {
    const auto* folders = tokenizer_test::qwenTokenizerFolders();
    ASSERT_NE(folders, nullptr);
    const std::string& instruct = folders->instructTemplate;
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {"in the config", {{"tokenizer_config.json", Json{{"chat_template", instruct}}.dump()}}},
        {"as named templates",
         {{"tokenizer_config.json",
           Json{{"chat_template",
                 {{{"name", "tool_use"}, {"template", "x"}}, {{"name", "default"}, {"template", instruct}}}}}
               .dump()}}},
        {"in chat_template.jinja", {{"tokenizer_config.json", "{}"}, {"chat_template.jinja", instruct}}},
        {"in chat_template.json", {{"chat_template.json", Json{{"chat_template", instruct}}.dump()}}},
    };
    for (const auto& [name, files] : cases) {
        tokenizer_test::ScratchFolder folder;
        const auto tokenizer = tokenizerWith(folder, files);
        ASSERT_TRUE(tokenizer) << name;
        const auto text = tokenizer->renderChat(example, {.addGenerationPrompt = true, .enableThinking = false});
        ASSERT_TRUE(text) << name;
        EXPECT_EQ(*text, exampleText) << name;
    }
}

TEST(ChatTemplate, ReportsAFolderWithoutATemplateApartFromAnUnknownOne) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        TokenizerError error;
    } cases[] = {
        {"no config", {}, TokenizerError::missingChatTemplate},
        {"a config without a template",
         {{"tokenizer_config.json", R"({"eos_token": "<|im_end|>"})"}},
         TokenizerError::missingChatTemplate},
        {"another template",
         {{"tokenizer_config.json", R"({"chat_template": "{{ messages[0].content }}"})"}},
         TokenizerError::unsupportedChatTemplate},
    };
    for (const auto& [name, files, error] : cases) {
        tokenizer_test::ScratchFolder folder;
        const auto tokenizer = tokenizerWith(folder, files);
        ASSERT_TRUE(tokenizer) << name << ": the tokenizer itself still loads";
        EXPECT_EQ(tokenizer->renderChat(example).error(), error) << name;
        EXPECT_EQ(tokenizer->applyChatTemplate(example).error(), error) << name;
    }
    EXPECT_NE(errorMessage(TokenizerError::missingChatTemplate), errorMessage(TokenizerError::unsupportedChatTemplate));
}

TEST(ChatTemplate, OpensTheReplyWithoutAThinkBlockForTheInstructModel) {
    const auto* folders = tokenizer_test::qwenTokenizerFolders();
    ASSERT_NE(folders, nullptr);
    const auto chat = ChatTemplate::parse(folders->instructTemplate);
    const auto hybrid = ChatTemplate::parse(folders->shippedTemplate);
    ASSERT_TRUE(chat && hybrid);
    for (const std::optional<bool> thinking :
         {std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>()}) {
        EXPECT_EQ(chat->render(example, {.addGenerationPrompt = true, .enableThinking = thinking}), exampleText);
    }
    // Appended to a named string: g++ 12 warns falsely (array-bounds) on the moved temporary of a `+`.
    std::string withEmptyThinkBlock(exampleText);
    withEmptyThinkBlock += "<think>\n\n</think>\n\n";
    EXPECT_EQ(hybrid->render(example, {.addGenerationPrompt = true, .enableThinking = false}), withEmptyThinkBlock);
    EXPECT_EQ(chat->render(example, {.addGenerationPrompt = false, .enableThinking = std::nullopt}),
              "<|im_start|>system\nFix punctuation.<|im_end|>\n<|im_start|>user\nhello world<|im_end|>\n");
}

}  // namespace
}  // namespace quillora
