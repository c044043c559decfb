#include "ml/blas_product.h"

#include "test_data.h"

#include <gtest/gtest.h>

#include <string>

namespace quillora::ml {
namespace {

constexpr double kProductNmse = 1e-9;
// Where c has room beyond its n columns, what a product must leave there.
constexpr float kUntouched = 12345.0f;

struct SplitCase {
    std::int64_t m;
    std::int64_t n;
    std::int64_t k;
};

std::string describe(const SplitCase& c) {
    return std::to_string(c.m) + "x" + std::to_string(c.n) + "x" + std::to_string(c.k);
}

class BlasProduct : public testing::TestWithParam<SplitCase> {};

// Both forms, fresh and accumulating, into rows wider than the product: every block must land on
// its own columns and rows, once.
TEST_P(BlasProduct, MatchesTheNaiveProductWhateverTheBlocksTheOutputIsSplitInto) {
    const auto [m, n, k] = GetParam();
    SCOPED_TRACE(describe(GetParam()));
    const std::int64_t ldc = n + 3;
    const auto a = test::randomFloats(static_cast<std::size_t>(m * k), 41);
    const auto b = test::randomFloats(static_cast<std::size_t>(n * k), 42);  // b [n, k]
    std::vector<float> bt(b.size());                                         // its transpose [k, n]
    std::vector<float> expected(static_cast<std::size_t>(m * n));
    for (std::int64_t j = 0; j < n; ++j)
        for (std::int64_t i = 0; i < k; ++i)
            bt[static_cast<std::size_t>(i * n + j)] = b[static_cast<std::size_t>(j * k + i)];
    for (std::int64_t r = 0; r < m; ++r)
        for (std::int64_t j = 0; j < n; ++j) {
            double sum = 1.0;  // the accumulated runs start from ones
            for (std::int64_t i = 0; i < k; ++i)
                sum += static_cast<double>(a[static_cast<std::size_t>(r * k + i)]) *
                       b[static_cast<std::size_t>(j * k + i)];
            expected[static_cast<std::size_t>(r * n + j)] = static_cast<float>(sum);
        }

    for (const bool transposed : {true, false})
        for (const Accumulate accumulate : {Accumulate::no, Accumulate::yes}) {
            SCOPED_TRACE(std::string(transposed ? "a·bᵀ" : "a·b") + (accumulate == Accumulate::yes ? " added" : ""));
            std::vector<float> c(static_cast<std::size_t>(m * ldc), kUntouched);
            for (std::int64_t r = 0; r < m; ++r)
                std::fill_n(c.begin() + r * ldc, n, accumulate == Accumulate::yes ? 1.0f : -7.0f);
            if (transposed)
                productTransposed(a.data(), b.data(), c.data(), m, n, k, ldc, accumulate);
            else
                product(a.data(), bt.data(), c.data(), m, n, k, ldc, accumulate);

            std::vector<float> got;
            bool paddingKept = true;
            for (std::int64_t r = 0; r < m; ++r) {
                for (std::int64_t j = 0; j < ldc; ++j) {
                    const float value = c[static_cast<std::size_t>(r * ldc + j)];
                    if (j < n)
                        got.push_back(accumulate == Accumulate::yes ? value : value + 1.0f);
                    else
                        paddingKept = paddingKept && value == kUntouched;
                }
            }
            EXPECT_TRUE(paddingKept);
            EXPECT_LT(test::nmse(expected, got), kProductNmse);
        }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BlasProduct,
                         testing::Values(SplitCase{1, 5000, 64},    // one row, many column blocks
                                         SplitCase{67, 1000, 130},  // width no multiple of a block, rows split too
                                         SplitCase{1000, 33, 70},   // few columns: split by rows alone
                                         SplitCase{3, 7, 5}),       // small enough to run on the caller
                         [](const testing::TestParamInfo<SplitCase>& info) { return "m" + describe(info.param); });

}  // namespace
}  // namespace quillora::ml
