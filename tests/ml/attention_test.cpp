#include "ml/decoder/attention.h"
#include "ml/dtype.h"
#include "test_data.h"

#include <gtest/gtest.h>
#include <hwy/highway.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quillora::ml {
namespace {

// Error of f32 sums against double ones over the keys and values as stored (rounded to bf16 or
// not): only the order of summation and exp's last bits differ.
constexpr double kAttentionNmse = 1e-10;

struct AttentionCase {
    const char* name;
    std::int64_t first; // positions cached before the pass
    std::int64_t n;     // query rows of the pass
    int heads;
    int kvHeads;
    std::int64_t d;
};

void PrintTo(const AttentionCase& c, std::ostream* os)
{
    *os << c.name;
}

// softmax(q·kᵀ/√d)·v in double over the cache as stored, row by row.
std::vector<float> expectedAttention(const std::vector<float>& queries, const AttentionCase& c, const KVCache& cache)
{
    const std::vector<Array> state = cache.state();
    const std::vector<float> keys = state[0].toFloats();
    const std::vector<float> values = state[1].toFloats();
    const std::int64_t length = cache.length();
    std::vector<float> out(queries.size());
    for (std::int64_t t = 0; t < c.n; ++t)
        for (int h = 0; h < c.heads; ++h) {
            const int kv = h / (c.heads / c.kvHeads);
            const float* q = queries.data() + (t * c.heads + h) * c.d;
            const std::int64_t visible = c.first + t + 1;
            std::vector<double> weights(static_cast<std::size_t>(visible));
            double highest = -INFINITY;
            for (std::int64_t p = 0; p < visible; ++p) {
                double dot = 0.0;
                for (std::int64_t i = 0; i < c.d; ++i)
                    dot += static_cast<double>(q[i]) * keys[static_cast<std::size_t>((kv * length + p) * c.d + i)];
                weights[static_cast<std::size_t>(p)] = dot / std::sqrt(static_cast<double>(c.d));
                highest = std::max(highest, weights[static_cast<std::size_t>(p)]);
            }
            double total = 0.0;
            for (auto& w : weights)
                total += (w = std::exp(w - highest));
            for (std::int64_t i = 0; i < c.d; ++i) {
                double sum = 0.0;
                for (std::int64_t p = 0; p < visible; ++p)
                    sum += weights[static_cast<std::size_t>(p)] * values[static_cast<std::size_t>((kv * length + p) * c.d + i)];
                out[static_cast<std::size_t>((t * c.heads + h) * c.d + i)] = static_cast<float>(sum / total);
            }
        }
    return out;
}

// bf16 keeps 8 significant bits: 1 + 2⁻⁸ is half a step above 1 and 1 + 3·2⁻⁸ half a step
// above 1 + 2⁻⁷, so both ties go to the even neighbour; f32 keeps every value as it came.
TEST(KVCache, StoresBf16RoundedToNearestEvenAndF32AsGiven)
{
    const float keys[] = {1.0f + 0x1p-8f, 1.0f + 3 * 0x1p-8f, -2.5f, 1e-3f};
    const float values[] = {3.0f, -0.0f, 0x1p-20f, 65536.0f + 257.0f};
    for (const Dtype storage : {Dtype::f32, Dtype::bf16}) {
        SCOPED_TRACE(std::string(dtypeName(storage)));
        KVCache cache(2, 2, storage);  // [1 position, 2 heads, 2]
        cache.append(keys, values, 1);
        cache.append(values, keys, 1);
        cache.trim(1);
        cache.append(keys, keys, 1);  // overwrites what was trimmed
        const std::vector<Array> state = cache.state();
        ASSERT_EQ(state[0].shape(), (Shape{2, 2, 2}));
        // Keys at both positions, [head, position, element]; values at the second position too.
        std::vector<float> expected;
        for (int head = 0; head < 2; ++head)
            for (int position = 0; position < 2; ++position)
                for (int e = 0; e < 2; ++e) {
                    const float stored = keys[head * 2 + e];
                    expected.push_back(storage == Dtype::bf16 ? toFloat(toBFloat16(stored)) : stored);
                }
        EXPECT_EQ(state[0].toFloats(), expected);
        const std::vector<float> stored = state[1].toFloats();
        EXPECT_EQ(stored[2], storage == Dtype::bf16 ? 1.0f : 1.0f + 0x1p-8f);
        EXPECT_EQ(stored[3], storage == Dtype::bf16 ? 1.0f + 0x1p-6f : 1.0f + 3 * 0x1p-8f);
    }
}

class Attention : public testing::TestWithParam<AttentionCase> {};

// Against double sums on every SIMD target and for both storage types; and every row of a pass exactly as a pass of that
// row alone gives it, which a pass checking several guessed tokens at once relies on.
TEST_P(Attention, MatchesDoubleSumsAndGivesEachRowAsAPassOfItsOwn)
{
    const AttentionCase& c = GetParam();
    const std::size_t row = static_cast<std::size_t>(c.kvHeads * c.d);
    const std::vector<float> keys = test::randomFloats(static_cast<std::size_t>(c.first + c.n) * row, 1, 2.0f);
    const std::vector<float> values = test::randomFloats(keys.size(), 2);
    const std::vector<float> queries = test::randomFloats(static_cast<std::size_t>(c.n * c.heads * c.d), 3, 2.0f);
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
      for (const Dtype storage : {Dtype::f32, Dtype::bf16}) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(std::string(hwy::TargetName(target)) + " " + std::string(dtypeName(storage)));
        KVCache cache(c.kvHeads, c.d, storage);
        cache.append(keys.data(), values.data(), c.first + c.n);
        std::vector<float> out(queries.size());
        attend(queries.data(), c.n, c.heads, cache, out.data());
        EXPECT_LT(test::nmse(expectedAttention(queries, c, cache), out), kAttentionNmse);

        // Row by row: a cache one position longer each time, as one-token steps see it.
        KVCache stepped(c.kvHeads, c.d, storage);
        stepped.append(keys.data(), values.data(), c.first);
        for (std::int64_t t = 0; t < c.n; ++t) {
            stepped.append(keys.data() + static_cast<std::size_t>(c.first + t) * row,
                           values.data() + static_cast<std::size_t>(c.first + t) * row, 1);
            const std::size_t width = static_cast<std::size_t>(c.heads * c.d);
            std::vector<float> alone(width);
            attend(queries.data() + static_cast<std::size_t>(t) * width, 1, c.heads, stepped, alone.data());
            ASSERT_EQ(0, std::memcmp(alone.data(), out.data() + static_cast<std::size_t>(t) * width, width * sizeof(float)))
                << "row " << t;
        }
      }
    }
    hwy::SetSupportedTargetsForTest(0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Attention,
    testing::Values(AttentionCase{"OneRowOnePosition", 0, 1, 2, 1, 32},
                    AttentionCase{"DecodeOverSeveralSpans", 600, 1, 32, 8, 128},
                    AttentionCase{"FewRowsEndingOnABlockEdge", 125, 3, 4, 2, 128},
                    AttentionCase{"RowsOfOneGroupAcrossABlockEdge", 126, 4, 2, 2, 128},
                    AttentionCase{"PrefillOfManyRowsOverTwoSpans", 0, 300, 4, 2, 64},
                    AttentionCase{"WidthNotAMultipleOfTheLanes", 9, 5, 2, 2, 20},
                    AttentionCase{"GroupsOfTwoAfterAContext", 300, 9, 16, 8, 128}),
    [](const testing::TestParamInfo<AttentionCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillora::ml
