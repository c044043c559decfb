#include "kernel_cases.h"
#include "ml/kernels/batched.h"
#include "ml/linear.h"
#include "ml/quantization.h"
#include "test_data.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstring>
#include <string>
#include <vector>

namespace quillora::ml {
namespace {

// Bitwise equality, so that -0.0 against 0.0 or a NaN would show.
void expectSameBits(const std::vector<float>& expected, const std::vector<float>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::memcpy(&a, &expected[i], 4);
        std::memcpy(&b, &actual[i], 4);
        ASSERT_EQ(a, b) << "element " << i << ": " << expected[i] << " vs " << actual[i];
    }
}

using BatchCase = test::KernelCase;

class BatchedKernels : public testing::TestWithParam<BatchCase> {
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

// Every row of a batch of 1 to 16 inputs, on every target, equals that input's one-row product
// bit for bit, over a row range that does not start at zero.
TEST_P(BatchedKernels, GiveEachInputTheBitsOfItsOneRowProduct) {
    const auto c = GetParam();
    constexpr std::int64_t kMost = 16;
    const Array weight = Array::fromFloats(test::randomFloats(static_cast<std::size_t>(c.rows * c.in), 31),
                                           {c.rows, c.in}, c.bits == 0 ? c.type : Dtype::f32);
    auto x = test::randomFloats(static_cast<std::size_t>(kMost * c.in), 37);
    // One input of tiny values and one of zeros: groups whose step is zero.
    for (std::int64_t i = 0; i < c.in; ++i) {
        x[static_cast<std::size_t>(3 * c.in + i)] *= 1e-32f;
        x[static_cast<std::size_t>(5 * c.in + i)] = 0.0f;
    }
    const std::int64_t begin = c.rows > 2 ? 1 : 0;

    std::optional<QuantizedTensor> q;
    kernels::QuantizedWeight qw;
    kernels::FloatWeight fw{weight.rawData(), weight.dtype(), c.rows, c.in};
    if (c.bits != 0) {
        q = quantize(weight, c.groupSize, c.bits, c.type);
        qw = kernelView(*q);
    }
    const auto groups = c.bits == 0 ? 0 : c.in / c.groupSize;

    for (auto target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        std::vector<std::int16_t> codes(x.size());
        std::vector<float> steps(static_cast<std::size_t>(kMost * groups));
        std::vector<float> sums(steps.size());
        std::vector<kernels::QuantizedInput> inputs;
        for (std::int64_t j = 0; j < kMost && c.bits != 0; ++j) {
            kernels::quantize_input(c.bits, c.groupSize, x.data() + j * c.in, c.in, codes.data() + j * c.in,
                                    steps.data() + j * groups, sums.data() + j * groups);
            inputs.push_back({codes.data() + j * c.in, steps.data() + j * groups, sums.data() + j * groups});
        }
        std::vector<float> expected(static_cast<std::size_t>(kMost * c.rows), -7.0f);
        for (std::int64_t j = 0; j < kMost; ++j) {
            float* y = expected.data() + j * c.rows;
            if (c.bits != 0)
                kernels::matvec_q_f32(qw, inputs[static_cast<std::size_t>(j)], y, begin, c.rows);
            else
                kernels::matvec_float_f32(fw, x.data() + j * c.in, y, begin, c.rows);
        }
        for (std::int64_t k = 1; k <= kMost; ++k) {
            SCOPED_TRACE(k);
            std::vector<float> y(static_cast<std::size_t>(kMost * c.rows), -7.0f);
            if (c.bits != 0)
                kernels::matvec_q_rows_f32(qw, inputs.data(), k, y.data(), c.rows, begin, c.rows);
            else
                kernels::matvec_float_rows_f32(fw, x.data(), c.in, k, y.data(), c.rows, begin, c.rows);
            // Rows past k stay as they were.
            std::vector<float> wanted(expected.begin(), expected.begin() + k * c.rows);
            wanted.resize(y.size(), -7.0f);
            for (std::int64_t i = 0; i < kMost; ++i)
                for (std::int64_t r = 0; r < begin; ++r) wanted[static_cast<std::size_t>(i * c.rows + r)] = -7.0f;
            expectSameBits(wanted, y);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FormatsAndShapes, BatchedKernels,
                         testing::Values(
                             // One row of one group; odd row counts with several groups, in every group size.
                             BatchCase{4, 64, Dtype::bf16, 1, 64}, BatchCase{8, 64, Dtype::bf16, 1, 64},
                             BatchCase{4, 64, Dtype::bf16, 17, 320}, BatchCase{8, 64, Dtype::f16, 13, 320},
                             BatchCase{4, 32, Dtype::f16, 9, 96}, BatchCase{8, 32, Dtype::bf16, 7, 1056},
                             BatchCase{4, 128, Dtype::f32, 5, 384}, BatchCase{8, 128, Dtype::bf16, 11, 256},
                             // More groups than a vector of scales covers, with a tail of single groups.
                             BatchCase{4, 64, Dtype::bf16, 33, 1216}, BatchCase{8, 64, Dtype::bf16, 6, 1216},
                             // Tails of a half and a quarter of that vector: 40 groups and 29.
                             BatchCase{4, 64, Dtype::bf16, 6, 2560}, BatchCase{8, 32, Dtype::bf16, 5, 928},
                             // Rows over several tiles that every block of inputs takes in turn, the last cut short.
                             BatchCase{8, 64, Dtype::bf16, 150, 2048}, BatchCase{4, 64, Dtype::bf16, 210, 2560},
                             // Inputs wider than a slice of the reduction, over several tiles, ending in a
                             // tail of half a vector of groups, or of single groups.
                             BatchCase{4, 64, Dtype::bf16, 120, 9728}, BatchCase{8, 64, Dtype::bf16, 50, 6208},
                             BatchCase{8, 32, Dtype::f16, 5, 4160}, BatchCase{4, 128, Dtype::bf16, 7, 8320},
                             // Plain weights with widths that leave a tail after the last full vector.
                             BatchCase{0, 0, Dtype::f32, 7, 33}, BatchCase{0, 0, Dtype::bf16, 9, 200},
                             BatchCase{0, 0, Dtype::f16, 5, 17}, BatchCase{0, 0, Dtype::bf16, 3, 5}),
                         test::kernelCaseName);

}  // namespace
}  // namespace quillora::ml
