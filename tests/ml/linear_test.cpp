#include "ml/linear.h"

#include "ml/kernels/kernels.h"
#include "ml/ops.h"
#include "ml/packed_product.h"
#include "ml/quantization.h"
#include "test_data.h"

#include <gtest/gtest.h>

namespace quillora::ml {
namespace {

// f32 products of up to a few hundred terms against a double-precision reference.
constexpr double kProductNmse = 1e-9;
// The float rounding of scale · code + bias on top of the quantisation step.
constexpr float kStepSlack = 1e-5f;
// Rounding to the nearest code leaves a mean square of a twelfth of a step squared; a tenth more for chance.
constexpr double kMeanSquaredSteps = 1.1 / 12.0;
// A value that lands on a code keeps only the float rounding of scale · code + bias.
constexpr float kOnCodeError = 1e-6f;

// x · wᵀ in double precision.
std::vector<float> naiveProduct(const std::vector<float>& x, const std::vector<float>& w, std::int64_t m,
                                std::int64_t in, std::int64_t out) {
    std::vector<float> y(static_cast<std::size_t>(m * out));
    for (std::int64_t r = 0; r < m; ++r)
        for (std::int64_t o = 0; o < out; ++o) {
            double sum = 0.0;
            for (std::int64_t i = 0; i < in; ++i)
                sum += static_cast<double>(x[static_cast<std::size_t>(r * in + i)]) *
                       w[static_cast<std::size_t>(o * in + i)];
            y[static_cast<std::size_t>(r * out + o)] = static_cast<float>(sum);
        }
    return y;
}

struct ProductCase {
    int bits;
    std::int64_t tokens;  // input rows: up to 4 use the matrix-vector kernels, more the many-row path
    std::int64_t out;
};

class QuantizedMatmul : public testing::TestWithParam<ProductCase> {};

TEST_P(QuantizedMatmul, EqualsTheProductWithTheDequantizedWeightPlusBias) {
    const auto c = GetParam();
    const std::int64_t in = 192;
    const QuantizedTensor w = quantize(
        Array::fromFloats(test::randomFloats(static_cast<std::size_t>(c.out * in), 21), {c.out, in}), 64, c.bits);
    const auto xs = test::randomFloats(static_cast<std::size_t>(c.tokens * in), 22);
    const auto bias = test::randomFloats(static_cast<std::size_t>(c.out), 23);
    const Array x = Array::fromFloats(xs, {1, c.tokens, in});

    auto expected = naiveProduct(xs, dequantize(w).toFloats(), c.tokens, in, c.out);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] += bias[i % static_cast<std::size_t>(c.out)];
    // Many rows take tiles of f32 weights on the packed kernel, or on BLAS where the CPU lacks it.
    for (const bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "packed kernel" : "BLAS");
        setPackedProductsForTest(packed);
        const Array y = quantizedMatmul(x, w, Array::fromFloats(bias, {c.out}));
        setPackedProductsForTest(true);
        ASSERT_EQ(y.shape(), (Shape{1, c.tokens, c.out}));
        EXPECT_LT(test::nmse(expected, y.toFloats()), c.tokens <= 4 ? test::kIntegerProductNmse : kProductNmse);
    }
}

INSTANTIATE_TEST_SUITE_P(TokensAndBits, QuantizedMatmul,
                         testing::Values(ProductCase{4, 1, 37}, ProductCase{8, 1, 37}, ProductCase{4, 4, 300},
                                         ProductCase{8, 3, 5}, ProductCase{4, 5, 300}, ProductCase{8, 40, 513}));

TEST(Linear, MatchesTheNaiveProductForEveryFloatTypeAndLength) {
    for (auto type : {Dtype::f32, Dtype::f16, Dtype::bf16}) {
        for (std::int64_t tokens : {1, 2, 9, 40}) {
            for (const bool packed : {true, false}) {
                SCOPED_TRACE(std::string(dtypeName(type)) + " tokens " + std::to_string(tokens) +
                             (packed ? " packed" : " BLAS"));
                const std::int64_t in = 67;
                const std::int64_t out = 300;
                const Array w =
                    Array::fromFloats(test::randomFloats(static_cast<std::size_t>(out * in), 31), {out, in}, type);
                const auto xs = test::randomFloats(static_cast<std::size_t>(tokens * in), 32);
                // A bias of the weight's type, which many rows add tile by tile on the packed kernel.
                const Array bias =
                    Array::fromFloats(test::randomFloats(static_cast<std::size_t>(out), 33), {out}, type);
                setPackedProductsForTest(packed);
                const Array y = linear(Array::fromFloats(xs, {tokens, in}), w, bias);
                setPackedProductsForTest(true);
                EXPECT_EQ(y.shape(), (Shape{tokens, out}));
                auto expected = naiveProduct(xs, w.toFloats(), tokens, in, out);
                const auto biasValues = bias.toFloats();
                for (std::size_t i = 0; i < expected.size(); ++i)
                    expected[i] += biasValues[i % static_cast<std::size_t>(out)];
                EXPECT_LT(test::nmse(expected, y.toFloats()), kProductNmse);
            }
        }
    }
}

TEST(Linear, KeepsTheInputTypeInItsResult) {
    const Array w = Array::fromFloats(test::randomFloats(64 * 64, 1), {64, 64}, Dtype::bf16);
    const Array x = Array::fromFloats(test::randomFloats(64, 2), {1, 64}, Dtype::bf16);
    EXPECT_EQ(linear(x, w).dtype(), Dtype::bf16);
    EXPECT_EQ(quantizedMatmul(x, quantize(w, 64, 8)).dtype(), Dtype::bf16);
    EXPECT_EQ(linear(x.astype(Dtype::f32), w).dtype(), Dtype::f32);
}

TEST(QuantizedRows, LookUpTheDequantizedRowsOfATable) {
    const QuantizedTensor table = quantize(Array::fromFloats(test::randomFloats(10 * 128, 5), {10, 128}), 64, 4);
    const Array full = dequantize(table);
    const std::vector<std::int32_t> ids{9, 0, 3, 3};
    const Array rows = quantizedRows(table, Array::fromInts(ids, {2, 2}));
    ASSERT_EQ(rows.shape(), (Shape{2, 2, 128}));
    EXPECT_EQ(rows.dtype(), Dtype::bf16);
    const auto values = rows.toFloats();
    const auto expected = full.toFloats();
    for (std::size_t k = 0; k < ids.size(); ++k)
        for (std::size_t i = 0; i < 128; ++i)
            // The rows come back in the table's bf16, so compare after the same rounding.
            ASSERT_EQ(values[k * 128 + i], toFloat(toBFloat16(expected[static_cast<std::size_t>(ids[k]) * 128 + i])));
}

TEST(Quantization, RoundTripsWithinAStepAndKeepsZerosNearlyExact) {
    for (int bits : {4, 8}) {
        for (int groupSize : {32, 64, 128}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, group " + std::to_string(groupSize));
            auto values = test::randomFloats(static_cast<std::size_t>(6 * 256), 9);
            values[5] = 0.0f;
            values[300] = 0.0f;
            // A constant group and an all-negative group.
            std::fill(values.begin() + 512, values.begin() + 512 + 128, 0.25f);
            for (std::size_t i = 768; i < 768 + 128; ++i) values[i] = -std::abs(values[i]) - 1.0f;
            const Array weight = Array::fromFloats(values, {6, 256});
            const QuantizedTensor q = quantize(weight, groupSize, bits, Dtype::f32);
            ASSERT_TRUE(isConsistent(q));
            const auto restored = dequantize(q).toFloats();
            const auto scales = q.scales.toFloats();
            // Half a step inside the range; the end opposite the exact edge may be clamped by up to
            // one step, as MLX makes the edge (not the span) land on a code.
            double squared = 0.0;
            for (std::size_t i = 0; i < values.size(); ++i) {
                const float step = std::abs(scales[i / static_cast<std::size_t>(groupSize)]);
                const float error = std::abs(restored[i] - values[i]);
                ASSERT_LE(error, step + kStepSlack) << "element " << i;
                squared += static_cast<double>(error / step) * (error / step);
            }
            // Rounding to the nearest code: a mean square of a twelfth of a step squared.
            EXPECT_LT(squared / static_cast<double>(values.size()), kMeanSquaredSteps);
            // Zero lands on a code; only the float rounding of scale · code + bias remains.
            EXPECT_NEAR(restored[5], 0.0f, kOnCodeError);
            EXPECT_NEAR(restored[300], 0.0f, kOnCodeError);
            EXPECT_NEAR(restored[600], 0.25f, kOnCodeError);
        }
    }
}

TEST(Quantization, RejectsArraysThatDoNotFormAQuantizedWeight) {
    QuantizedTensor q = quantize(Array::fromFloats(test::randomFloats(4 * 128, 1), {4, 128}), 64, 4);
    EXPECT_TRUE(isConsistent(q));
    QuantizedTensor wrongBits = q;
    wrongBits.bits = 8;
    EXPECT_FALSE(isConsistent(wrongBits));
    QuantizedTensor wrongGroup = q;
    wrongGroup.groupSize = 32;
    EXPECT_FALSE(isConsistent(wrongGroup));
    QuantizedTensor wrongBiases = q;
    wrongBiases.biases = Array::zeros({4, 3}, Dtype::bf16);
    EXPECT_FALSE(isConsistent(wrongBiases));
    QuantizedTensor unsupportedBits = q;
    unsupportedBits.bits = 2;
    EXPECT_FALSE(isConsistent(unsupportedBits));
}

}  // namespace
}  // namespace quillora::ml
