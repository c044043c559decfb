/*
 * Tests Tokenizer on its own, without the Node.js reference. One group checks known ids, lookups,
 * decoding and thread use on the real vocabulary, through two shared models that are loaded on
 * first use. The other group writes small folders built from tinyTokenizer into a scratch folder,
 * loads them and checks merge order, error codes, split patterns, load time and the vocab.json
 * form. In the tiny vocabulary a byte's id is its value and extra pieces start at 256, so the
 * expected ids can be worked out by hand.
 */
#include "ml/tokenizer.h"

#include "ml/tokenizer_byte_level.h"
#include "tokenizer_fixtures.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <thread>

namespace quillora {
namespace {

using Json = nlohmann::json;
using Ids = std::vector<TokenId>;

// Processor time used by the calling thread. Only the difference of two readings taken on the same
// thread means anything.
std::chrono::nanoseconds threadCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Loading the real vocabulary takes a moment; each folder is loaded once for these tests.
Tokenizer loadOnce(const std::filesystem::path tokenizer_test::QwenTokenizerFolders::*folder) {
    const auto* folders = tokenizer_test::qwenTokenizerFolders();
    // A function that returns a value cannot use the ASSERT macros, and without a tokenizer there
    // is nothing to return, so the whole run ends here.
    if (folders == nullptr) std::abort();
    auto tokenizer = Tokenizer::load(folders->*folder);
    if (!tokenizer) std::abort();
    return std::move(*tokenizer);
}

// The static is initialised by the first caller, and the language makes later or concurrent
// callers wait for it. Tests share the reference and must not change the tokenizer.
const Tokenizer& textModel() {
    static const Tokenizer tokenizer = loadOnce(&tokenizer_test::QwenTokenizerFolders::instruct);
    return tokenizer;
}

const Tokenizer& speechModel() {
    static const Tokenizer tokenizer = loadOnce(&tokenizer_test::QwenTokenizerFolders::speech);
    return tokenizer;
}

TEST(Tokenizer, GivesTheIdsTheModelsAreBuiltAround) {
    const struct {
        const char* text;
        Ids ids;
    } cases[] = {
        {"system", {8948}},
        {"user", {872}},
        {"assistant", {77091}},
        {"\n", {198}},
        {"language", {11528}},
        {" English", {6364}},
        {" ", {220}},
        {"0", {15}},
        {"5", {20}},
        {"9", {24}},
        {"<|endoftext|>", {151643}},
        {"<|im_start|>", {151644}},
        {"<|im_end|>", {151645}},
        {"123", {16, 17, 18}},
    };
    // Both models have to agree, although one is read from tokenizer.json and the other from
    // vocab.json and merges.txt.
    for (const auto& [text, ids] : cases) {
        EXPECT_EQ(textModel().encode(text), ids) << text;
        EXPECT_EQ(speechModel().encode(text), ids) << text;
    }
    // Each digit has to be a single token; "123" above shows that digits are not joined either.
    for (char digit = '0'; digit <= '9'; ++digit) EXPECT_EQ(textModel().encode(std::string(1, digit)).size(), 1u);
}

TEST(Tokenizer, KnowsItsEndTokenAndLooksTokensUpBothWays) {
    EXPECT_EQ(textModel().eosToken(), "<|im_end|>");
    EXPECT_EQ(textModel().eosTokenId(), 151645);
    EXPECT_EQ(textModel().bosTokenId(), std::nullopt);
    EXPECT_EQ(textModel().unkTokenId(), std::nullopt);
    EXPECT_EQ(textModel().tokenToId("<|endoftext|>"), 151643);
    // Lookups use the stored spelling of a piece, in which Ġ stands for the space byte: " world"
    // is found as "Ġworld", and id 220, a lone space, comes back as "Ġ".
    EXPECT_EQ(textModel().tokenToId("Ġworld"), 1879);
    EXPECT_EQ(textModel().tokenToId("no such piece"), std::nullopt);
    EXPECT_EQ(textModel().idToToken(220), "Ġ");
    EXPECT_EQ(textModel().idToToken(151645), "<|im_end|>");
    // Ids past the added tokens exist in the model's output but name no token.
    EXPECT_EQ(textModel().idToToken(151700), std::nullopt);
    EXPECT_EQ(textModel().idToToken(-1), std::nullopt);
    EXPECT_TRUE(textModel().isSpecial(151645));
    EXPECT_FALSE(textModel().isSpecial(151667));
}

TEST(Tokenizer, BuildsTheSpeechPromptFromItsAddedTokens) {
    const Ids prompt = speechModel().encode(
        "<|im_start|>system\n<|im_end|>\n<|im_start|>user\n<|audio_start|><|audio_pad|><|audio_end|><|im_end|>\n"
        "<|im_start|>assistant\nlanguage English<asr_text>");
    // Every marker becomes one id and the text between is encoded as usual: "system" gives 8948,
    // the line break 198, and the ending "language English<asr_text>" gives 11528, 6364, 151704.
    EXPECT_EQ(prompt, (Ids{151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669, 151676, 151670, 151645, 198,
                           151644, 77091, 198, 11528, 6364, 151704}));
    EXPECT_EQ(speechModel().tokenToId("<|audio_pad|>"), 151676);
    // An added token need not be special. This one is declared with special false, which keeps it
    // in the text when special tokens are skipped.
    EXPECT_FALSE(speechModel().isSpecial(151704));
    // The text model has none of them: the same text is ordinary text there.
    EXPECT_EQ(textModel().tokenToId("<asr_text>"), std::nullopt);
}

TEST(Tokenizer, SkipsOnlySpecialTokensWhenDecoding) {
    Ids ids = {151669, 151676, 151670, 11528, 6364, 151704};
    const Ids text = speechModel().encode("Grüße, 世界!");
    ids.insert(ids.end(), text.begin(), text.end());
    ids.push_back(151645);
    // Skipping drops the three audio markers and 151645, while 151704 stays and still separates
    // the language from the text.
    EXPECT_EQ(speechModel().decode(ids, true), "language English<asr_text>Grüße, 世界!");
    EXPECT_EQ(speechModel().decode(ids, false),
              "<|audio_start|><|audio_pad|><|audio_end|>language English<asr_text>Grüße, 世界!<|im_end|>");
}

TEST(Tokenizer, DecodesPartialCharactersAsReplacementCharacters) {
    const Ids ids = textModel().encode("𓀀");
    // The character takes four bytes in UTF-8. If it were a single token, the next check would
    // decode it whole and test nothing.
    ASSERT_GT(ids.size(), 1u) << "needs a character split over tokens";
    // The bytes of the first token do not complete the character, so they come out as one
    // replacement character; all tokens together give the character back.
    EXPECT_EQ(textModel().decode(std::span(ids).first(1)), "\uFFFD");
    EXPECT_EQ(textModel().decode(ids), "𓀀");
    // Unknown and negative ids are passed over rather than read out of bounds.
    EXPECT_EQ(textModel().decode(Ids{-5, 9707, 99999999}), "Hello");
}

TEST(Tokenizer, EncodesBrokenUtf8AsReplacementCharacters) {
    // The cut-off pair E4 BD counts as one broken character, not two, and FF as one of its own.
    // The literals are split because b is a hex digit and would otherwise be read as part of the
    // escape.
    EXPECT_EQ(textModel().encode("a\xFF"
                                 "b\xE4\xBD"),
              textModel().encode("a\uFFFD"
                                 "b\uFFFD"));
}

TEST(Tokenizer, EncodesAlikeFromManyThreadsAtOnce) {
    const std::vector<std::string> texts =
        Json::parse(tokenizer_test::readFile(QUILLORA_TEST_DATA "/tokenizer_corpus.json"))
            .get<std::vector<std::string>>();
    // Encoded on one thread first, as the result the threads are measured against.
    std::vector<Ids> expected;
    for (const std::string& text : texts) expected.push_back(textModel().encode(text));
    std::vector<std::jthread> threads;
    std::atomic<int> mismatches = 0;
    for (int t = 0; t < 4; ++t) {
        // The capture copies the tokenizer before the thread starts, so each thread encodes with
        // its own copy while the texts and expected ids are shared and only read.
        threads.emplace_back([&, copy = textModel()] {
            for (int round = 0; round < 20; ++round) {
                for (size_t i = 0; i < texts.size(); ++i) {
                    // The added round number gives a text that changes from round to round between
                    // the repeated ones, and it is never empty, so at least one token must come
                    // back even for an empty corpus entry.
                    if (copy.encode(texts[i] + std::to_string(round)).empty() || copy.encode(texts[i]) != expected[i]) {
                        ++mismatches;
                    }
                }
            }
        });
    }
    // Destroying a jthread joins it, so all counting is finished before the total is read.
    threads.clear();
    EXPECT_EQ(mismatches, 0);
}

// The position in the merge list is the rank. For "abc", listing "b c" first gives a + bc, and no
// merge joins those two; listing "a b" first gives ab + c, which becomes abc only if "ab c" is
// listed too.
TEST(Tokenizer, MergesTheBestRankedPairFirst) {
    const struct {
        std::vector<std::string> merges;
        std::vector<std::string> pieces;
    } cases[] = {
        {{"b c", "a b"}, {"a", "bc"}},
        {{"a b", "b c"}, {"ab", "c"}},
        {{"a b", "ab c"}, {"abc"}},
        {{}, {"a", "b", "c"}},
    };
    for (const auto& [merges, pieces] : cases) {
        tokenizer_test::ScratchFolder folder;
        // All three joined pieces are in the vocabulary in every case, so the outcome depends on
        // the merges alone.
        tokenizer_test::writeFile(folder.path() / "tokenizer.json",
                                  tokenizer_test::tinyTokenizer({"ab", "bc", "abc"}, merges).dump());
        const auto tokenizer = Tokenizer::load(folder.path());
        ASSERT_TRUE(tokenizer);
        std::vector<std::string> got;
        for (const TokenId id : tokenizer->encode("abc")) got.push_back(tokenizer->idToToken(id).value_or("?"));
        EXPECT_EQ(got, pieces) << Json(merges).dump();
    }
}

// Separates three kinds of failure: needed files that are absent, files whose content is malformed
// or inconsistent, and well-formed files that ask for something the tokenizer does not support.
TEST(Tokenizer, ReportsFoldersItCannotUse) {
    const Json tiny = tokenizer_test::tinyTokenizer({"ab"}, {"a b"});
    // Changes one field in a copy of the valid tokenizer, so each such case has a single defect
    // and the expected error can come from nothing else.
    const auto with = [&](const char* pointer, Json value) {
        Json changed = tiny;
        changed[Json::json_pointer(pointer)] = std::move(value);
        return changed.dump();
    };
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        TokenizerError error;
    } cases[] = {
        {"an empty folder", {}, TokenizerError::missingFiles},
        {"a vocabulary without merges", {{"vocab.json", "{}"}}, TokenizerError::missingFiles},
        {"a file that is not JSON", {{"tokenizer.json", "{\"model\": "}}, TokenizerError::unreadableFiles},
        {"a merge of unknown pieces",
         {{"tokenizer.json", with("/model/merges", {"x yz"})}},
         TokenizerError::unreadableFiles},
        {"a negative id", {{"tokenizer.json", with("/model/vocab/ab", -3)}}, TokenizerError::unreadableFiles},
        {"a field of the wrong type",
         {{"tokenizer.json", with("/added_tokens", {{{"id", 300}, {"content", "<x>"}, {"special", "yes"}}})}},
         TokenizerError::unreadableFiles},
        {"an unreadable config",
         {{"tokenizer.json", tiny.dump()}, {"tokenizer_config.json", "["}},
         TokenizerError::unreadableFiles},
        {"merges.txt with a broken line",
         {{"vocab.json", tiny["model"]["vocab"].dump()}, {"merges.txt", "#version: 0.2\na b c\n"}},
         TokenizerError::unreadableFiles},
        {"another model kind",
         {{"tokenizer.json", with("/model/type", "WordPiece")}},
         TokenizerError::unsupportedTokenizer},
        {"another normaliser",
         {{"tokenizer.json", with("/normalizer/type", "NFKC")}},
         TokenizerError::unsupportedTokenizer},
        {"an id far beyond the pieces present",
         {{"tokenizer.json", with("/added_tokens", {{{"id", 16777215}, {"content", "<x>"}}})}},
         TokenizerError::unreadableFiles},
        {"a pattern that does not compile",
         {{"tokenizer.json", with("/pre_tokenizer/pretokenizers/0/pattern/Regex", "(")}},
         TokenizerError::unsupportedTokenizer},
    };
    for (const auto& [name, files, error] : cases) {
        tokenizer_test::ScratchFolder folder;
        for (const auto& [file, text] : files) tokenizer_test::writeFile(folder.path() / file, text);
        const auto tokenizer = Tokenizer::load(folder.path());
        // Reading error() is only allowed when loading failed, so an unexpected success ends the
        // test here.
        ASSERT_FALSE(tokenizer) << name;
        EXPECT_EQ(tokenizer.error(), error) << name;
        EXPECT_FALSE(errorMessage(tokenizer.error()).empty());
    }
}

// The pattern \d* matches the empty string wherever no digit stands. In "12ab34" it matches "12",
// then nothing before a and b, so the split has to move past empty matches and still keep the
// letters.
TEST(Tokenizer, ASplitPatternThatMatchesEmptyTextKeepsEveryByteOnce) {
    Json tiny = tokenizer_test::tinyTokenizer({"ab"}, {"a b"});
    tiny[Json::json_pointer("/pre_tokenizer/pretokenizers/0/pattern/Regex")] = "\\d*";
    tokenizer_test::ScratchFolder folder;
    tokenizer_test::writeFile(folder.path() / "tokenizer.json", tiny.dump());
    const auto tokenizer = Tokenizer::load(folder.path());
    ASSERT_TRUE(tokenizer) << errorMessage(tokenizer.error());
    for (const std::string& text : {std::string("abcdef"), std::string("12ab34"), std::string(8000, 'x')}) {
        const auto ids = tokenizer->encode(text);
        // Equal text after the round trip shows that no byte was lost or repeated; the bound below
        // rules out extra tokens that carry no byte. The run of 8000 letters has no digit at all,
        // so it meets empty matches only.
        EXPECT_EQ(tokenizer->decode(ids), text);
        EXPECT_LE(ids.size(), text.size());
    }
}

TEST(Tokenizer, LoadsHundredsOfThousandsOfAddedTokensInAMoment) {
    Json tiny = tokenizer_test::tinyTokenizer({"ab"}, {"a b"});
    Json added = Json::array();
    Json decoder = Json::object();
    constexpr int count = 320000;
    for (int i = 0; i < count; ++i) {
        // Ids start at 300, clear of the tiny vocabulary, which ends at 256.
        added.push_back({{"id", 300 + i}, {"content", "<t" + std::to_string(i) + ">"}});
        // The config names every other one again, which replaces it.
        if (i % 2 == 0) decoder[std::to_string(300 + i)] = {{"content", "<u" + std::to_string(i) + ">"}};
    }
    tiny["added_tokens"] = added;
    tokenizer_test::ScratchFolder folder;
    tokenizer_test::writeFile(folder.path() / "tokenizer.json", tiny.dump());
    tokenizer_test::writeFile(folder.path() / "tokenizer_config.json", Json{{"added_tokens_decoder", decoder}}.dump());
    // The thread's own processor time, so a busy machine does not count against the load.
    const auto started = threadCpuTime();
    const auto tokenizer = Tokenizer::load(folder.path());
    const auto took = threadCpuTime() - started;
    ASSERT_TRUE(tokenizer) << errorMessage(tokenizer.error());
    // Id 300 was renamed by the config from <t0> to <u0>, so the old name must be gone, while 301
    // is not in the config and keeps <t1>.
    EXPECT_EQ(tokenizer->tokenToId("<u0>"), 300);
    EXPECT_EQ(tokenizer->tokenToId("<t1>"), 301);
    EXPECT_FALSE(tokenizer->tokenToId("<t0>"));
#if !defined(__SANITIZE_ADDRESS__)
    // A scan per token took minutes here; a lookup takes a few seconds at most. The sanitizer's
    // bookkeeping of the parser's million small allocations alone takes longer than that.
    EXPECT_LT(took, std::chrono::seconds(20));
#else
    static_cast<void>(took);
#endif
}

// Only the vocabulary of the tiny tokenizer is written, not its split rule. That rule would part
// the space from the word and give 32, 256 for " ab"; the expected 257 needs "Ġ" and "ab" in one
// piece.
TEST(Tokenizer, ReadsVocabularyAndMergesWithTheQwenPattern) {
    tokenizer_test::ScratchFolder folder;
    const Json tiny = tokenizer_test::tinyTokenizer({"ab", "Ġab"}, {"a b", "Ġ ab"});
    tokenizer_test::writeFile(folder.path() / "vocab.json", tiny["model"]["vocab"].dump());
    // Mixes a CRLF ending, a plain one and an empty last line, all of which have to be accepted.
    tokenizer_test::writeFile(folder.path() / "merges.txt", "#version: 0.2\na b\r\nĠ ab\n\n");
    tokenizer_test::writeFile(
        folder.path() / "tokenizer_config.json",
        R"({"added_tokens_decoder": {"300": {"content": "<x>", "special": true}}, "eos_token": {"content": "<x>"}})");
    const auto tokenizer = Tokenizer::load(folder.path());
    ASSERT_TRUE(tokenizer) << errorMessage(tokenizer.error());
    // The Qwen pattern keeps a space with the word after it and splits digits one by one.
    EXPECT_EQ(tokenizer->encode("ab ab<x>12"), (Ids{256, 257, 300, '1', '2'}));
    // The end token is given as an object with a content field; its text is matched to the added
    // token with id 300.
    EXPECT_EQ(tokenizer->eosTokenId(), 300);
}

}  // namespace
}  // namespace quillora
