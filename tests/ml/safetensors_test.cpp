#include "ml/safetensors.h"

#include "ml/linear.h"
#include "ml/ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace quillora::ml {
namespace {

class Safetensors : public testing::Test {
protected:
    void SetUp() override {
        // A parameterised test's name holds a slash: as a path it would leave its parent behind.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::ranges::replace(name, '/', '-');
        m_folder = std::filesystem::temp_directory_path() /
                   ("quillora-safetensors-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // A file with this header text and data bytes; `declared` overrides the length field.
    std::filesystem::path writeRaw(const std::string& header, std::size_t dataBytes,
                                   std::optional<std::uint64_t> declared = std::nullopt) {
        const auto path = m_folder / "model.safetensors";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::uint64_t length = declared.value_or(header.size());
        for (int i = 0; i < 8; ++i) out.put(static_cast<char>((length >> (8 * i)) & 0xff));
        out << header;
        for (std::size_t i = 0; i < dataBytes; ++i) out.put(static_cast<char>(i));
        return path;
    }

    std::filesystem::path m_folder;
};

TEST_F(Safetensors, RoundTripsTensorsOfEveryTypeAtUnalignedOffsets) {
    const auto path = m_folder / "mixed.safetensors";
    const std::vector<float> values{1.5f, -2.0f, 3.25f};
    const std::vector<std::uint32_t> words{0xdeadbeefu, 7u};
    const std::vector<std::int32_t> ints{-4, 5, 6, 7};
    ASSERT_TRUE(saveSafetensors(path,
                                {{"a.half", Array::fromFloats(values, {3}, Dtype::f16)},
                                 {"b.weight", Array::fromWords(words, {1, 2})},
                                 {"c.brain", Array::fromFloats(values, {3, 1}, Dtype::bf16)},
                                 {"d.ints", Array::fromInts(ints, {2, 2})},
                                 {"e.scalar", Array::scalar(0.5f)},
                                 {"f.empty", Array::zeros({0, 4}, Dtype::f32)},
                                 {"g.weight", Array::fromFloats(std::vector<float>{1, 0, 2, 0, 1, -1}, {2, 3})}},
                                {{"format", "mlx"}}));
    std::optional<Array> kept;
    {
        auto file = loadSafetensors(path);
        ASSERT_TRUE(file) << describe(file.error());
        EXPECT_EQ(file->metadata.at("format"), "mlx");
        EXPECT_EQ(file->tensors.size(), 7u);
        EXPECT_EQ(file->tensors.at("a.half").toFloats(), values);
        EXPECT_EQ(file->tensors.at("b.weight").shape(), (Shape{1, 2}));
        EXPECT_EQ(file->tensors.at("b.weight").toInts()[0], static_cast<std::int32_t>(0xdeadbeefu));
        EXPECT_EQ(file->tensors.at("c.brain").toFloats(), values);
        EXPECT_EQ(file->tensors.at("d.ints").toInts(), ints);
        EXPECT_EQ(file->tensors.at("e.scalar").item<float>(), 0.5f);
        EXPECT_EQ(file->tensors.at("f.empty").shape(), (Shape{0, 4}));
        EXPECT_TRUE(file->tensors.at("a.half").isView());
        // Unaligned f32 views work in products of every length and in reductions.
        const Array& weight = file->tensors.at("g.weight");
        const Array x = Array::full({5, 3}, 1.0f);
        EXPECT_EQ(linear(x[0].reshape({1, 3}), weight).toFloats(), (std::vector<float>{3, 0}));
        EXPECT_EQ(linear(x, weight).toFloats()[8], 3.0f);
        EXPECT_EQ(softmax(weight).shape(), (Shape{2, 3}));
        EXPECT_EQ(argmax(weight).toInts(), (std::vector<std::int32_t>{2, 1}));
        kept = file->tensors.at("d.ints");
    }
    // An array keeps the mapping alive after the file object is gone.
    EXPECT_EQ(kept->toInts(), ints);
}

TEST_F(Safetensors, AcceptsAHeaderPaddedWithSpaces) {
    const auto path = writeRaw(R"({"x":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})" + std::string(7, ' '), 8);
    const auto file = loadSafetensors(path);
    ASSERT_TRUE(file) << describe(file.error());
    EXPECT_EQ(file->tensors.at("x").size(), 2u);
}

struct DamagedCase {
    const char* name;
    std::string header;
    std::size_t dataBytes;
    std::optional<std::uint64_t> declaredLength;
    TensorError::Code code;
};

class DamagedSafetensors : public Safetensors, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedSafetensors, FailWithAClearErrorInsteadOfReadingOutOfBounds) {
    const auto& c = GetParam();
    const auto result = loadSafetensors(writeRaw(c.header, c.dataBytes, c.declaredLength));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code) << describe(result.error());
    EXPECT_FALSE(describe(result.error()).empty());
}

const std::string kOne = R"({"x":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
using Code = TensorError::Code;

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSafetensors,
    testing::Values(
        DamagedCase{"truncated_data", kOne, 5, {}, Code::damagedFile},
        DamagedCase{"header_length_past_the_end", kOne, 8, 5000, Code::damagedFile},
        DamagedCase{"header_length_huge", kOne, 8, std::uint64_t(1) << 62, Code::damagedFile},
        DamagedCase{"offset_past_the_end",
                    R"({"x":{"dtype":"F32","shape":[2],"data_offsets":[8,16]}})",
                    8,
                    {},
                    Code::damagedFile},
        DamagedCase{
            "offsets_reversed", R"({"x":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8, {}, Code::damagedFile},
        DamagedCase{"shape_not_matching_bytes",
                    R"({"x":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})",
                    8,
                    {},
                    Code::shapeMismatch},
        DamagedCase{"shape_overflowing",
                    R"({"x":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,8]}})",
                    8,
                    {},
                    Code::shapeMismatch},
        DamagedCase{
            "negative_extent", R"({"x":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8, {}, Code::damagedFile},
        DamagedCase{
            "unknown_dtype", R"({"x":{"dtype":"Q7","shape":[2],"data_offsets":[0,8]}})", 8, {}, Code::unsupportedDtype},
        DamagedCase{
            "hole_between_tensors",
            R"({"x":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},"y":{"dtype":"F32","shape":[1],"data_offsets":[8,12]}})",
            12,
            {},
            Code::damagedFile},
        DamagedCase{
            "overlapping_tensors",
            R"({"x":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"y":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
            8,
            {},
            Code::damagedFile},
        DamagedCase{"bytes_after_the_last_tensor", kOne, 12, {}, Code::damagedFile},
        DamagedCase{
            "duplicate_name",
            R"({"x":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},"x":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
            8,
            {},
            Code::damagedFile},
        DamagedCase{"not_json", "{\"x\": [1, 2", 8, {}, Code::damagedFile},
        DamagedCase{"not_an_object", "[1, 2, 3]", 0, {}, Code::damagedFile},
        DamagedCase{"missing_offsets", R"({"x":{"dtype":"F32","shape":[2]}})", 8, {}, Code::damagedFile},
        DamagedCase{"metadata_not_text", R"({"__metadata__":{"format":3}})", 0, {}, Code::damagedFile},
        DamagedCase{"shorter_than_the_length_field", "", 0, 0, Code::damagedFile}),
    [](const testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

TEST_F(Safetensors, ReportsAMissingOrTinyFile) {
    const auto missing = loadSafetensors(m_folder / "absent.safetensors");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, TensorError::Code::unreadableFile);

    const auto tiny = m_folder / "tiny.safetensors";
    std::ofstream(tiny, std::ios::binary) << "abc";
    const auto result = loadSafetensors(tiny);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, TensorError::Code::damagedFile);
}

}  // namespace
}  // namespace quillora::ml
