#include "ml/kernels/kernels.h"

#include "kernel_cases.h"
#include "ml/kernels/batched.h"
#include "ml/linear.h"
#include "ml/quantization.h"
#include "test_data.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace quillora::ml {
namespace {

// f32 sums in a different order than the double-precision reference.
constexpr double kKernelNmse = 1e-10;
// A rounding step or so per element.
constexpr double kRoundingNmse = 1e-12;
// The float rounding of a step times its code.
constexpr float kStepRounding = 1e-5f;
// The f32 sum of a group's inputs against the one in double.
constexpr double kSumRounding = 1e-5;
// What gelu_f32 promises: 1e-6, relative above 1.
constexpr double kGeluError = 1e-6;
// Relative: the scaled products are f32, the norm of the reference double.
constexpr double kRmsNormError = 1e-6;

using QuantCase = test::KernelCase;

// Copies bytes to a buffer at an odd offset, as tensors sit in an unpadded safetensors file.
struct Unaligned {
    std::vector<unsigned char> storage;
    const void* data = nullptr;
    Unaligned(const void* source, std::size_t bytes, std::size_t offset) : storage(bytes + 64) {
        std::memcpy(storage.data() + offset, source, bytes);
        data = storage.data() + offset;
    }
};

class QuantizedKernels : public testing::TestWithParam<QuantCase> {
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_P(QuantizedKernels, MatchTheScalarReferenceOnEveryTarget) {
    const auto c = GetParam();
    const Array weight =
        Array::fromFloats(test::randomFloats(static_cast<std::size_t>(c.rows * c.in), 7), {c.rows, c.in});
    const QuantizedTensor q = quantize(weight, c.groupSize, c.bits, c.type);
    const auto x = test::randomFloats(static_cast<std::size_t>(c.in), 11);

    // Words one u32 past an aligned start; scales and biases at odd byte offsets.
    Unaligned words(q.weight.rawData(), q.weight.nbytes(), 4);
    Unaligned scales(q.scales.rawData(), q.scales.nbytes(), 1);
    Unaligned biases(q.biases.rawData(), q.biases.nbytes(), 3);
    kernels::QuantizedWeight w;
    w.words = static_cast<const std::uint32_t*>(words.data);
    w.scales = scales.data;
    w.biases = biases.data;
    w.scaleType = c.type;
    w.rows = c.rows;
    w.in = c.in;
    w.bits = c.bits;
    w.groupSize = c.groupSize;

    std::vector<float> expected(static_cast<std::size_t>(c.rows));
    kernels::reference::matvec_q_f32(w, x.data(), expected.data(), 0, c.rows);
    std::vector<float> expectedRows(static_cast<std::size_t>(c.rows * c.in));
    kernels::reference::dequantize_rows_f32(w, expectedRows.data(), 0, c.rows);

    const auto groups = static_cast<std::size_t>(c.in / c.groupSize);
    std::vector<std::int16_t> codes(x.size());
    std::vector<float> steps(groups);
    std::vector<float> sums(groups);

    for (auto target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        kernels::quantize_input(c.bits, c.groupSize, x.data(), c.in, codes.data(), steps.data(), sums.data());
        const kernels::QuantizedInput input{codes.data(), steps.data(), sums.data()};
        std::vector<float> y(static_cast<std::size_t>(c.rows), -1.0f);
        // Two row ranges, as two threads would split them.
        const std::int64_t split = c.rows / 2;
        kernels::matvec_q_f32(w, input, y.data(), 0, split);
        kernels::matvec_q_f32(w, input, y.data(), split, c.rows);
        EXPECT_LT(test::nmse(expected, y), test::kIntegerProductNmse);

        // One multiply-add per element; fused on some targets, so the last bit may differ.
        std::vector<float> rows(expectedRows.size());
        kernels::dequantize_rows_f32(w, rows.data(), 0, c.rows);
        EXPECT_LT(test::nmse(expectedRows, rows), kRoundingNmse);

        // The permuted tile holds the same values in the order of the permuted input.
        std::vector<float> tile(expectedRows.size());
        kernels::dequantize_rows_permuted_f32(w, tile.data(), 0, c.rows);
        std::vector<float> tileInOrder(expectedRows.size());
        for (std::int64_t r = 0; r < c.rows; ++r)
            kernels::permute_input_f32(c.bits, c.groupSize, expectedRows.data() + r * c.in, c.in,
                                       tileInOrder.data() + r * c.in);
        EXPECT_LT(test::nmse(tileInOrder, tile), kRoundingNmse);
    }
}

// The bias term folded with the sum of the quantised inputs leaves each input's rounding to meet
// its dequantised weight; folded with the exact sum, the rounding meets the scaled code alone,
// which the bias makes several times larger than the weight.
TEST(QuantizedKernelAccuracy, BiasFoldedWithTheQuantisedInputsSumCutsTheError) {
    for (const int bits : {4, 8}) {
        SCOPED_TRACE(bits);
        const std::int64_t rows = 64;
        const std::int64_t in = 1024;
        const int groupSize = 64;
        const QuantizedTensor q = quantize(
            Array::fromFloats(test::randomFloats(static_cast<std::size_t>(rows * in), 5), {rows, in}), groupSize, bits);
        const kernels::QuantizedWeight w = kernelView(q);
        const auto x = test::randomFloats(static_cast<std::size_t>(in), 6);
        std::vector<float> expected(static_cast<std::size_t>(rows));
        kernels::reference::matvec_q_f32(w, x.data(), expected.data(), 0, rows);

        const auto groups = static_cast<std::size_t>(in / groupSize);
        std::vector<std::int16_t> codes(x.size());
        std::vector<float> steps(groups);
        std::vector<float> sums(groups);
        kernels::quantize_input(bits, groupSize, x.data(), in, codes.data(), steps.data(), sums.data());
        std::vector<float> folded(expected.size());
        kernels::matvec_q_f32(w, {codes.data(), steps.data(), sums.data()}, folded.data(), 0, rows);

        std::vector<float> exactSums(groups, 0.0f);
        for (std::int64_t i = 0; i < in; ++i)
            exactSums[static_cast<std::size_t>(i / groupSize)] += x[static_cast<std::size_t>(i)];
        std::vector<float> exactFold(expected.size());
        kernels::matvec_q_f32(w, {codes.data(), steps.data(), exactSums.data()}, exactFold.data(), 0, rows);

        EXPECT_LT(test::nmse(expected, folded) * 3.0, test::nmse(expected, exactFold));
    }
}

// The largest codes against the largest steps of either sign: the sums the kernels keep in 16 or
// 32 bits are then at their largest, and an overflow would show as a wrong product.
TEST(QuantizedKernelAccuracy, TheLargestCodesMeetTheLargestStepsWithoutOverflow) {
    for (const int bits : {4, 8})
        for (const int groupSize : {64, 128}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, group " + std::to_string(groupSize));
            const std::int64_t rows = 5;  // a block of rows and one left over
            const std::int64_t in = 4 * groupSize;
            std::vector<std::uint32_t> words(static_cast<std::size_t>(rows * in * bits / 32), 0xFFFFFFFFu);
            std::vector<float> scales(static_cast<std::size_t>(rows * in / groupSize), 1.0f);
            std::vector<float> biases(scales.size(), 0.0f);
            const kernels::QuantizedWeight w{words.data(), scales.data(), biases.data(), Dtype::f32, rows,
                                             in,           bits,          groupSize};
            // Groups of all +1, all -1, and the two signs in runs, so every step is ±32767.
            std::vector<float> x(static_cast<std::size_t>(in));
            for (std::int64_t i = 0; i < in; ++i) {
                const std::int64_t group = i / groupSize;
                const bool negative = group == 1 || (group >= 2 && (i / (group == 2 ? 3 : 16)) % 2 == 1);
                x[static_cast<std::size_t>(i)] = negative ? -1.0f : 1.0f;
            }
            std::vector<float> expected(static_cast<std::size_t>(rows));
            kernels::reference::matvec_q_f32(w, x.data(), expected.data(), 0, rows);

            for (auto target : hwy::SupportedAndGeneratedTargets()) {
                hwy::SetSupportedTargetsForTest(target);
                SCOPED_TRACE(hwy::TargetName(target));
                std::vector<std::int16_t> codes(x.size());
                std::vector<float> steps(static_cast<std::size_t>(in / groupSize));
                std::vector<float> sums(steps.size());
                kernels::quantize_input(bits, groupSize, x.data(), in, codes.data(), steps.data(), sums.data());
                const kernels::QuantizedInput input{codes.data(), steps.data(), sums.data()};
                std::vector<float> y(expected.size());
                kernels::matvec_q_f32(w, input, y.data(), 0, rows);
                EXPECT_LT(test::nmse(expected, y), test::kIntegerProductNmse);

                const kernels::QuantizedInput twice[] = {input, input};
                std::vector<float> batched(2 * expected.size());
                kernels::matvec_q_rows_f32(w, twice, 2, batched.data(), rows, 0, rows);
                EXPECT_EQ(std::vector<float>(batched.begin(), batched.begin() + rows), y);
                EXPECT_EQ(std::vector<float>(batched.begin() + rows, batched.end()), y);
            }
            hwy::SetSupportedTargetsForTest(0);
        }
}

INSTANTIATE_TEST_SUITE_P(BitsGroupsAndShapes, QuantizedKernels,
                         testing::Values(
                             // One group per row, and one row.
                             QuantCase{4, 64, Dtype::bf16, 1, 64}, QuantCase{8, 64, Dtype::bf16, 1, 64},
                             // Odd row counts, several groups.
                             QuantCase{4, 64, Dtype::bf16, 17, 320}, QuantCase{8, 64, Dtype::bf16, 17, 320},
                             QuantCase{4, 64, Dtype::f16, 5, 192}, QuantCase{8, 64, Dtype::f16, 5, 192},
                             QuantCase{4, 64, Dtype::f32, 3, 128}, QuantCase{8, 64, Dtype::f32, 3, 128},
                             // Groups narrower than a wide vector (4 words) and wider than one (32 words); one narrow
                             // group, less than any vector holds after widening.
                             QuantCase{4, 32, Dtype::bf16, 9, 96}, QuantCase{8, 32, Dtype::bf16, 9, 96},
                             QuantCase{4, 32, Dtype::f16, 3, 32}, QuantCase{8, 32, Dtype::f16, 3, 32},
                             QuantCase{4, 128, Dtype::bf16, 7, 256}, QuantCase{8, 128, Dtype::bf16, 7, 384},
                             // Several panels and more groups than one slice of a panel holds.
                             QuantCase{4, 64, Dtype::bf16, 70, 1152}, QuantCase{8, 32, Dtype::f16, 45, 608},
                             // Rows that end in a half and a quarter of a vector of scales: 40 groups (a 2560
                             // input) and 29.
                             QuantCase{4, 64, Dtype::bf16, 6, 2560}, QuantCase{8, 32, Dtype::bf16, 5, 928}),
                         test::kernelCaseName);

class InputQuantization : public testing::TestWithParam<std::tuple<int, int>> {
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_P(InputQuantization, KeepsEveryInputWithinHalfAStepInTheKernelsReadOrder) {
    const auto [bits, groupSize] = GetParam();
    const std::int64_t groups = 5;
    const std::int64_t in = groups * groupSize;
    // Groups of very different magnitudes, one of zeros, one with a single large input.
    auto x = test::randomFloats(static_cast<std::size_t>(in), 21);
    for (std::int64_t i = 0; i < groupSize; ++i) {
        x[static_cast<std::size_t>(i)] *= 1e-6f;
        x[static_cast<std::size_t>(groupSize + i)] = 0.0f;
        x[static_cast<std::size_t>(2 * groupSize + i)] *= 1e4f;
    }
    x[static_cast<std::size_t>(3 * groupSize + 7)] = -300.0f;
    std::vector<float> ordered(x.size());
    kernels::permute_input_f32(bits, groupSize, x.data(), in, ordered.data());

    for (auto target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        std::vector<std::int16_t> codes(x.size(), 0x5555);
        std::vector<float> steps(static_cast<std::size_t>(groups), -1.0f);
        std::vector<float> sums(static_cast<std::size_t>(groups), -1.0f);
        kernels::quantize_input(bits, groupSize, x.data(), in, codes.data(), steps.data(), sums.data());
        for (std::int64_t g = 0; g < groups; ++g) {
            float largest = 0.0f;
            double sum = 0.0;
            std::int64_t codeSum = 0;
            for (std::int64_t i = g * groupSize; i < (g + 1) * groupSize; ++i) {
                largest = std::max(largest, std::abs(x[static_cast<std::size_t>(i)]));
                sum += x[static_cast<std::size_t>(i)];
                codeSum += codes[static_cast<std::size_t>(i)];
                const float step = steps[static_cast<std::size_t>(g)];
                const float restored = step * codes[static_cast<std::size_t>(i)];
                EXPECT_LE(std::abs(restored - ordered[static_cast<std::size_t>(i)]),
                          step * 0.5f * (1.0f + kStepRounding))
                    << "group " << g << " input " << i;
            }
            EXPECT_FLOAT_EQ(steps[static_cast<std::size_t>(g)], largest / kernels::kInputSteps) << "group " << g;
            // The sum is that of the quantised inputs, so within half a step per input of the exact one.
            const float step = steps[static_cast<std::size_t>(g)];
            EXPECT_FLOAT_EQ(sums[static_cast<std::size_t>(g)], step * static_cast<float>(codeSum)) << "group " << g;
            EXPECT_NEAR(sums[static_cast<std::size_t>(g)], sum, kSumRounding * (1.0 + largest) + step * 0.5 * groupSize)
                << "group " << g;
        }
        // The largest input of a group takes the full range.
        const auto at = std::find(ordered.begin(), ordered.end(), -300.0f) - ordered.begin();
        EXPECT_EQ(codes[static_cast<std::size_t>(at)], -kernels::kInputSteps);
    }
}

INSTANTIATE_TEST_SUITE_P(BitsAndGroups, InputQuantization,
                         testing::Combine(testing::Values(4, 8), testing::Values(32, 64, 128)));

class FloatKernels : public testing::TestWithParam<std::tuple<Dtype, std::int64_t>> {
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_P(FloatKernels, MatchTheScalarReferenceWithTailsAndOffsets) {
    const auto [type, in] = GetParam();
    const std::int64_t rows = 5;
    const Array weight =
        Array::fromFloats(test::randomFloats(static_cast<std::size_t>(rows * in), 3), {rows, in}, type);
    const auto x = test::randomFloats(static_cast<std::size_t>(in), 4);
    Unaligned data(weight.rawData(), weight.nbytes(), byteSize(type));  // one element past aligned
    const kernels::FloatWeight w{data.data, type, rows, in};
    std::vector<float> expected(static_cast<std::size_t>(rows));
    kernels::reference::matvec_float_f32(w, x.data(), expected.data(), 0, rows);
    const auto converted = weight.toFloats();

    for (auto target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        std::vector<float> y(static_cast<std::size_t>(rows));
        kernels::matvec_float_f32(w, x.data(), y.data(), 0, rows);
        EXPECT_LT(test::nmse(expected, y), kKernelNmse);
        std::vector<float> rowsOut(converted.size());
        kernels::convert_rows_f32(w, rowsOut.data(), 0, rows);
        EXPECT_EQ(rowsOut, converted);
    }
}

// Widths 1, lanes − 1 and lanes + 1 of 4, 8 and 16 lanes, and longer rows.
INSTANTIATE_TEST_SUITE_P(TypesAndWidths, FloatKernels,
                         testing::Combine(testing::Values(Dtype::f32, Dtype::f16, Dtype::bf16),
                                          testing::Values(1, 3, 5, 7, 9, 15, 17, 31, 33, 200)));

// The packed product against the double-precision reference: input-block tails, panel tails and
// half-panels, steps of k that are not a multiple of 16 or span several slices, more input blocks
// than one group, two tiles of one output as two threads would write them, and accumulation into
// what is there. The AVX2 kernel, where AVX-512 is there too, must give the very same bits.
TEST(PackedFloatProduct, MatchesTheScalarReferenceOverEveryTail) {
    if (!kernels::has_float_products()) GTEST_SKIP() << "neither AVX-512 nor AVX2";
    struct Shape {
        std::int64_t m, n, k;
    };
    for (const Shape s : {Shape{1, 1, 1}, Shape{12, 32, 16}, Shape{13, 47, 37}, Shape{25, 80, 600}, Shape{7, 16, 257},
                          Shape{200, 40, 300}}) {
        SCOPED_TRACE(testing::Message() << s.m << "×" << s.n << "×" << s.k);
        const auto a = test::randomFloats(static_cast<std::size_t>(s.m * s.k), 3);
        const auto b = test::randomFloats(static_cast<std::size_t>(s.n * s.k), 4);
        const std::int64_t ldc = s.n + 3;
        std::vector<float> expected(static_cast<std::size_t>(s.m * ldc), -7.0f);
        kernels::reference::product_f32(a.data(), s.m, b.data(), s.n, s.k, expected.data(), ldc);
        std::vector<float> firstKernel;
        for (const bool avx2 : {false, true}) {
            SCOPED_TRACE(avx2 ? "AVX2" : "best kernel");
            kernels::use_avx2_float_products_for_test(avx2);
            std::vector<float> packedInputs(kernels::packed_inputs_floats(s.m, s.k), -1.0f);
            const std::int64_t blocks = (s.m + kernels::kPackedInputRows - 1) / kernels::kPackedInputRows;
            kernels::pack_inputs_f32(a.data(), s.m, s.k, 0, blocks / 2, packedInputs.data());
            kernels::pack_inputs_f32(a.data(), s.m, s.k, blocks / 2, blocks, packedInputs.data());
            // Each output row padded, so a write past the columns shows.
            std::vector<float> c(expected.size(), -7.0f);
            const std::int64_t split = s.n / 2 / 16 * 16;
            for (const auto& [first, last] : {std::pair{std::int64_t{0}, split}, std::pair{split, s.n}}) {
                const std::int64_t rows = last - first;
                if (rows == 0) continue;
                std::vector<float> packed(kernels::packed_weights_floats(rows, s.k), -1.0f);
                kernels::pack_weight_rows_f32(b.data() + first * s.k, rows, s.k, packed.data());
                kernels::product_packed_f32(packedInputs.data(), s.m, packed.data(), rows, s.k, c.data() + first, ldc,
                                            false);
            }
            EXPECT_LT(test::nmse(expected, c), kKernelNmse);
            for (std::int64_t i = 0; i < s.m; ++i)
                for (std::int64_t pad = s.n; pad < ldc; ++pad)
                    EXPECT_EQ(c[static_cast<std::size_t>(i * ldc + pad)], -7.0f);

            // Accumulating adds the same product again.
            std::vector<float> packed(kernels::packed_weights_floats(s.n, s.k), -1.0f);
            kernels::pack_weight_rows_f32(b.data(), s.n, s.k, packed.data());
            kernels::product_packed_f32(packedInputs.data(), s.m, packed.data(), s.n, s.k, c.data(), ldc, true);
            std::vector<float> twice = expected;
            for (std::int64_t i = 0; i < s.m; ++i)
                for (std::int64_t j = 0; j < s.n; ++j) twice[static_cast<std::size_t>(i * ldc + j)] *= 2.0f;
            EXPECT_LT(test::nmse(twice, c), kKernelNmse);
            kernels::use_avx2_float_products_for_test(false);
            if (firstKernel.empty())
                firstKernel = c;
            else
                EXPECT_EQ(c, firstKernel);
        }
    }
}

// Packing bf16 rows widens them on the way: the same panels as packing their f32 values, over row
// counts below a half-panel, second halves and steps of k past the last whole transpose.
TEST(PackedFloatProduct, PacksBf16RowsAsTheirF32Values) {
    if (!kernels::has_float_products()) GTEST_SKIP() << "neither AVX-512 nor AVX2";
    for (const std::int64_t k : {1, 7, 16, 37, 300})
        for (const std::int64_t count : {0, 1, 5, 8, 9, 16})
            for (const std::int64_t first : {0, 16, 48}) {
                SCOPED_TRACE(testing::Message() << k << " steps, " << count << " rows at " << first);
                const auto values = test::randomFloats(static_cast<std::size_t>(16 * k), 5);
                std::vector<std::uint16_t> bits;
                std::vector<float> widened;
                for (const float v : values) {
                    bits.push_back(toBFloat16(v).bits);
                    widened.push_back(toFloat(BFloat16{bits.back()}));
                }
                for (const bool avx2 : {false, true}) {
                    SCOPED_TRACE(avx2 ? "AVX2" : "best kernel");
                    kernels::use_avx2_float_products_for_test(avx2);
                    std::vector<float> expected(kernels::packed_weights_floats(first + 16, k), -1.0f);
                    std::vector<float> packed = expected;
                    kernels::pack_weights_f32(widened.data(), count, k, first, expected.data());
                    kernels::pack_weights_bf16(bits.data(), count, k, first, packed.data());
                    kernels::use_avx2_float_products_for_test(false);
                    EXPECT_EQ(packed, expected);
                }
            }
}

// Packing quantized rows dequantizes them on the way: the same panels as packing the rows
// dequantize_rows_f32 writes, for both code widths, every group size and scale type, rows from
// the middle of the weight and fewer than a half-panel.
TEST(PackedFloatProduct, PacksQuantizedRowsAsTheirDequantizedValues) {
    if (!kernels::has_float_products()) GTEST_SKIP() << "neither AVX-512 nor AVX2";
    const std::int64_t rows = 40;
    const std::int64_t in = 384;
    for (const int bits : {4, 8})
        for (const int groupSize : {32, 64, 128})
            for (const Dtype scales : {Dtype::f32, Dtype::f16, Dtype::bf16}) {
                SCOPED_TRACE(testing::Message()
                             << bits << " bits, groups of " << groupSize << ", " << dtypeName(scales) << " scales");
                const QuantizedTensor q = quantize(
                    Array::fromFloats(test::randomFloats(static_cast<std::size_t>(rows * in), 9), {rows, in}, scales),
                    groupSize, bits, scales);
                const kernels::QuantizedWeight w = kernelView(q);
                for (const auto& [rowBegin, count] : {std::pair<std::int64_t, std::int64_t>{0, 16}, {19, 5}, {30, 10}})
                    for (const bool avx2 : {false, true}) {
                        SCOPED_TRACE(testing::Message() << count << " rows from " << rowBegin << (avx2 ? " AVX2" : ""));
                        std::vector<float> dequantized(static_cast<std::size_t>(count * in));
                        kernels::dequantize_rows_f32(w, dequantized.data(), rowBegin, rowBegin + count);
                        kernels::use_avx2_float_products_for_test(avx2);
                        std::vector<float> expected(kernels::packed_weights_floats(32, in), -1.0f);
                        std::vector<float> packed = expected;
                        kernels::pack_weights_f32(dequantized.data(), count, in, 16, expected.data());
                        kernels::pack_weights_q(w, rowBegin, count, 16, packed.data());
                        kernels::use_avx2_float_products_for_test(false);
                        EXPECT_EQ(packed, expected);
                    }
            }
}

// The GELU against its exact form in double over the range where erf is not yet ±1 and past it,
// with a count that leaves a tail on every target.
TEST(GeluKernel, MatchesTheExactFormOnEveryTarget) {
    std::vector<float> inputs;
    for (int i = -640; i <= 640; ++i) inputs.push_back(static_cast<float>(i) / 64.0f);
    inputs.push_back(-30.0f);
    inputs.push_back(30.0f);
    for (auto target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        std::vector<float> values = inputs;
        kernels::gelu_f32(values.data(), values.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const double x = inputs[i];
            const double exact = kernels::reference::gelu(x);
            EXPECT_NEAR(values[i], exact, kGeluError * std::max(1.0, std::abs(x))) << x;
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

// Widths that leave a tail of every length on every target, with rows of very different sizes.
TEST(RmsNormKernel, MatchesTheNormInDoubleOnEveryTarget) {
    for (const std::int64_t width : {1, 7, 128, 2561}) {
        constexpr std::int64_t kRows = 3;
        std::vector<float> x = test::randomFloats(static_cast<std::size_t>(kRows * width), 11);
        for (std::int64_t i = 0; i < width; ++i) x[static_cast<std::size_t>(width + i)] *= 1e4f;
        for (std::int64_t i = 0; i < width; ++i) x[static_cast<std::size_t>(2 * width + i)] *= 1e-4f;
        const std::vector<float> weight = test::randomFloats(static_cast<std::size_t>(width), 12);
        constexpr float kEps = 1e-6f;
        for (auto target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            SCOPED_TRACE(std::string(hwy::TargetName(target)) + " width " + std::to_string(width));
            std::vector<float> y(x.size());
            kernels::rms_norm_f32(x.data(), weight.data(), kRows, width, kEps, y.data());
            std::vector<double> expected(x.size());
            kernels::reference::rms_norm_f32(x.data(), weight.data(), kRows, width, kEps, expected.data());
            for (std::int64_t r = 0; r < kRows; ++r) {
                for (std::int64_t i = 0; i < width; ++i) {
                    const auto at = static_cast<std::size_t>(r * width + i);
                    const double exact = expected[at];
                    ASSERT_NEAR(y[at], exact, kRmsNormError * std::abs(exact)) << "row " << r << " input " << i;
                }
            }
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}
}  // namespace
}  // namespace quillora::ml
