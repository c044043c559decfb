// Model folders come from downloads and other programs: damaged weights headers, configs and
// tokenizer files end in an error or a working model, never a crash or a hang.

#include "ml/array.h"
#include "ml/decoder/qwen3_model.h"
#include "ml/qwen3_asr/qwen3_asr_model.h"
#include "ml/safetensors.h"
#include "ml/tokenizer.h"
#include "support/mutations.h"
#include "tiny_asr_model.h"
#include "tiny_model.h"
#include "tokenizer_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quillora::ml {
namespace {

namespace mutation = quillora::test;
using mutation::forEachMutation;
using mutation::mutationCount;
using mutation::Mutator;

class HostileModelFiles : public testing::Test {
protected:
    void SetUp() override {
        m_folder =
            std::filesystem::temp_directory_path() / ("quillora-hostile-" + std::to_string(::getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // A folder of links to `source`'s files, so one file can be replaced without copying the rest.
    std::filesystem::path linkedCopy(const std::filesystem::path& source, const std::string& name,
                                     bool withTokenizer = true) {
        const auto folder = m_folder / name;
        std::filesystem::create_directories(folder);
        for (const auto& entry : std::filesystem::directory_iterator(source))
            if (withTokenizer || entry.path().filename().string().rfind("tokenizer", 0) != 0)
                std::filesystem::create_symlink(entry.path(), folder / entry.path().filename());
        return folder;
    }

    static void replace(const std::filesystem::path& file, const std::string& bytes) {
        std::filesystem::remove(file);
        mutation::writeFile(file, bytes);
    }

    std::filesystem::path m_folder;
};

// Every byte a loaded tensor claims is read, so a view past the mapping shows under asan.
std::uint64_t touch(const std::map<std::string, Array>& tensors) {
    std::uint64_t sum = 0;
    for (const auto& [name, array] : tensors) {
        const auto* bytes = static_cast<const unsigned char*>(array.rawData());
        for (std::size_t i = 0; i < array.nbytes(); ++i) sum += bytes[i];
    }
    return sum;
}

TEST_F(HostileModelFiles, DamagedWeightFilesLoadOrFail) {
    const auto path = m_folder / "model.safetensors";
    ASSERT_TRUE(saveSafetensors(path,
                                {{"a.weight", Array::full({2, 3}, 0.5f)},
                                 {"b.scales", Array::full({4}, 1.0f, Dtype::bf16)},
                                 {"c.codes", Array::empty({2, 2}, Dtype::u32)}},
                                {{"format", "mlx"}}));
    const std::string fixture = mutation::readFile(path);
    // The header is the JSON after the 8-byte length; most changes go there, the rest anywhere.
    const mutation::Mutate mutate = [](Mutator& m, const std::string& file) {
        std::uint64_t length = 0;
        for (int i = 0; i < 8; ++i)
            length |= std::uint64_t(static_cast<unsigned char>(file[std::size_t(i)])) << (8 * i);
        if (m.below(3) == 0) return m.bytes(file);
        const std::string header = m.json(file.substr(8, length));
        std::string out(8, '\0');
        for (int i = 0; i < 8; ++i) out[std::size_t(i)] = char(std::uint64_t(header.size()) >> (8 * i));
        return out + header + file.substr(8 + length);
    };
    forEachMutation(
        fixture, mutate,
        [&](const std::string& bytes) {
            replace(path, bytes);
            if (const auto loaded = loadSafetensors(path)) (void)touch(loaded->tensors);
        },
        mutationCount(400));
}

TEST_F(HostileModelFiles, DamagedDecoderConfigsLoadOrFail) {
    const auto tiny = m_folder / "tiny";
    ASSERT_TRUE(test::writeTinyModel(tiny));
    const auto folder = linkedCopy(tiny, "model");
    ASSERT_TRUE(loadQwen3Model(folder));
    const std::string fixture = mutation::readFile(tiny / "config.json");
    const std::int32_t tokens[] = {1, 2, 3};
    const std::int64_t last[] = {-1};
    forEachMutation(
        fixture, [](Mutator& m, const std::string& text) { return m.json(text); },
        [&](const std::string& bytes) {
            replace(folder / "config.json", bytes);
            if (const auto model = loadQwen3Model(folder)) {
                KVCaches caches = (*model)->makeCaches();
                (void)(*model)->forward(tokens, caches, last);
            }
        },
        mutationCount(150));
}

TEST_F(HostileModelFiles, DamagedSpeechModelConfigsLoadOrFail) {
    const auto tiny = test::sharedTinyAsrModel("hostile");
    if (tiny.empty()) GTEST_SKIP() << "the tokenizer test data is not installed";
    // The tokenizer's own files have their own test; without them a load reads only the model.
    const auto folder = linkedCopy(tiny, "speech", false);
    ASSERT_TRUE(Qwen3AsrModel::load(folder));
    for (const char* name : {"config.json", "preprocessor_config.json"}) {
        SCOPED_TRACE(name);
        const std::string fixture = mutation::readFile(tiny / name);
        forEachMutation(
            fixture, [](Mutator& m, const std::string& text) { return m.json(text); },
            [&](const std::string& bytes) {
                replace(folder / name, bytes);
                (void)Qwen3AsrModel::load(folder);
            },
            mutationCount(100));
        replace(folder / name, fixture);
    }
}

TEST_F(HostileModelFiles, DamagedTokenizerFilesLoadOrFail) {
    const auto folder = m_folder / "tokenizer";
    std::filesystem::create_directories(folder);
    const std::string tokenizer =
        tokenizer_test::tinyTokenizer({"he", "ll", "hell", "hello", "<|im_start|>"}, {"h e", "l l", "he ll", "hell o"})
            .dump();
    const nlohmann::json config{{"chat_template", "{% for m in messages %}{{ m['content'] }}{% endfor %}"},
                                {"eos_token", "<|im_start|>"}};
    const std::pair<const char*, std::string> files[] = {{"tokenizer.json", tokenizer},
                                                         {"tokenizer_config.json", config.dump()}};
    for (const auto& [name, fixture] : files) {
        SCOPED_TRACE(name);
        for (const auto& [other, text] : files) mutation::writeFile(folder / other, text);
        forEachMutation(
            fixture, [](Mutator& m, const std::string& text) { return m.json(text); },
            [&](const std::string& bytes) {
                mutation::writeFile(folder / name, bytes);
                if (const auto loaded = Tokenizer::load(folder)) {
                    const auto ids = loaded->encode("hello hell <|im_start|> ll");
                    (void)loaded->decode(ids);
                }
            },
            mutationCount(400));
    }
}

}  // namespace
}  // namespace quillora::ml
