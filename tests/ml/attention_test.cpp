#include "ml/decoder/attention.h"

#include "ml/kernels/attention.h"
#include "test_data.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>
#include <vector>

namespace quillora::ml {
namespace {

// f32 sums and exponentials in another order than the double-precision reference.
constexpr double kAttentionNmse = 1e-10;

struct AttentionCase {
    const char* name;
    std::int64_t n;      // query rows, the cache's last n positions
    std::int64_t first;  // positions before them
    int heads;
    int kvHeads;
    std::int64_t headDim;
};

std::ostream& operator<<(std::ostream& out, const AttentionCase& c) { return out << c.name; }

KVCache filledCache(const AttentionCase& c, unsigned seed) {
    KVCache cache(c.kvHeads, c.headDim);
    const auto count = static_cast<std::size_t>((c.first + c.n) * c.kvHeads * c.headDim);
    const auto keys = test::randomFloats(count, seed, 2.0f);  // spread scores, peaked softmaxes
    const auto values = test::randomFloats(count, seed + 1);
    cache.append(keys.data(), values.data(), c.first + c.n);
    return cache;
}

std::vector<float> referenceAttention(const AttentionCase& c, const float* queries, const KVCache& cache) {
    std::vector<float> out(static_cast<std::size_t>(c.n * c.heads * c.headDim));
    const int group = c.heads / c.kvHeads;
    for (int kv = 0; kv < c.kvHeads; ++kv)
        kernels::reference::attend_f32({.queries = queries,
                                        .out = out.data(),
                                        .n = c.n,
                                        .first = c.first,
                                        .heads = c.heads,
                                        .group = group,
                                        .kvHead = kv,
                                        .keys = cache.key(kv, 0),
                                        .values = cache.value(kv, 0),
                                        .d = c.headDim,
                                        .scale = 0.0f,
                                        .queryHeads = c.heads,
                                        .queryHead = kv * group});
    return out;
}

class Attention : public testing::TestWithParam<AttentionCase> {
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_P(Attention, MatchesADoublePrecisionSoftmaxOnEveryTarget) {
    const auto c = GetParam();
    const KVCache cache = filledCache(c, 5);
    // One float past an aligned start.
    const auto stored = test::randomFloats(static_cast<std::size_t>(c.n * c.heads * c.headDim) + 1, 7);
    const float* queries = stored.data() + 1;
    const auto expected = referenceAttention(c, queries, cache);
    for (auto target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        std::vector<float> out(expected.size());
        attend(queries, c.n, c.heads, cache, out.data());
        EXPECT_LT(test::nmse(expected, out), kAttentionNmse);
    }
}

const AttentionCase kCases[] = {
    {"oneStepAtTheStart", 1, 0, 4, 2, 32},
    {"oneStepInsideTheFirstBlock", 1, 126, 32, 8, 128},
    {"oneStepFillingABlock", 1, 127, 16, 8, 128},
    {"oneStepOverManyBlocks", 1, 700, 32, 8, 128},
    {"oneStepWithoutGroups", 1, 300, 2, 2, 64},
    {"oneStepOfAnOddHeadSize", 1, 200, 6, 2, 20},
    {"aGuessAcrossABlockEdge", 9, 123, 32, 8, 128},
    {"aGuessOfThreeHeadsAGroup", 5, 250, 6, 2, 36},
    {"aPrefill", 70, 60, 4, 2, 32},
};

INSTANTIATE_TEST_SUITE_P(Shapes, Attention, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A guess is checked in one pass whose rows must pick exactly as one-token steps would.
TEST(AttentionRows, EachRowOfAGuessHasTheBitsOfAOneRowStepAtItsPosition) {
    for (const auto& c : kCases) {
        if (c.n == 1 || c.n > 40) continue;  // no guess is that long
        SCOPED_TRACE(c.name);
        const KVCache full = filledCache(c, 5);
        const auto queries = test::randomFloats(static_cast<std::size_t>(c.n * c.heads * c.headDim), 7);
        std::vector<float> together(queries.size());
        attend(queries.data(), c.n, c.heads, full, together.data());
        const auto width = c.heads * c.headDim;
        for (std::int64_t t = 0; t < c.n; ++t) {
            KVCache shorter = full.deepCopy();
            shorter.trim(c.n - t - 1);
            std::vector<float> alone(static_cast<std::size_t>(width));
            attend(queries.data() + t * width, 1, c.heads, shorter, alone.data());
            const auto row = together.begin() + t * width;
            EXPECT_EQ(alone, std::vector<float>(row, row + width)) << "row " << t;
        }
    }
}

// A decode step hands attention its queries as projected and its new positions unwritten: the
// jobs make them, and must give the bits of a pass handed everything ready.
TEST(AttentionWork, QueriesAndPositionsMadeInTheJobsGiveTheBitsOfReadyOnes) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const KVCache full = filledCache(c, 5);
        const auto queries = test::randomFloats(static_cast<std::size_t>(c.n * c.heads * c.headDim), 7);
        std::vector<float> ready(queries.size());
        attend(queries.data(), c.n, c.heads, full, ready.data());

        KVCache cache = full.deepCopy();
        cache.trim(c.n);
        cache.extend(c.n);
        const int group = c.heads / c.kvHeads;
        std::vector<std::atomic<int>> writes(static_cast<std::size_t>(c.n * c.kvHeads));
        KvHeadWork work;
        work.queries = [&](int kv, float* rows) {
            for (std::int64_t t = 0; t < c.n; ++t)
                std::copy_n(queries.data() + (t * c.heads + kv * group) * c.headDim, group * c.headDim,
                            rows + t * group * c.headDim);
        };
        work.positions = [&](int kv, std::int64_t begin, std::int64_t end) {
            for (std::int64_t p = begin; p < end; ++p) {
                std::copy_n(full.key(kv, p), c.headDim, cache.key(kv, p));
                std::copy_n(full.value(kv, p), c.headDim, cache.value(kv, p));
                writes[static_cast<std::size_t>((p - c.first) * c.kvHeads + kv)].fetch_add(1);
            }
        };
        std::vector<float> made(queries.size());
        attend(c.n, c.heads, cache, made.data(), work);
        EXPECT_EQ(made, ready);
        for (const auto& count : writes) EXPECT_EQ(count.load(), 1) << "each new position is written once";
    }
}

}  // namespace
}  // namespace quillora::ml
