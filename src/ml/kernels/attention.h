#pragma once

// Causal attention of query rows over one KV head's keys and values: softmax(q·kᵀ · scale) · v.
// The kernels take a task and a range of its rows or positions; the layer splits the work.

#include <cstdint>

namespace quillora::ml::kernels {

// The query rows that share one KV head: row j is position j / group of query head
// kvHead · group + j % group, so that the group's heads at one position sit side by side.
struct KvHeadTask {
    const float* queries;  // [n, queryHeads, d]
    float* out;            // [n, heads, d]
    std::int64_t n;
    std::int64_t first;  // positions before the first query row
    int heads;
    int group;
    int kvHead;
    const float* keys;  // this KV head's [first + n, d]
    const float* values;
    std::int64_t d;
    float scale;
    int queryHeads;  // the query rows' heads: all of them, or this KV head's group alone
    int queryHead;   // this KV head's first among them

    [[nodiscard]] std::int64_t offset(std::int64_t row) const {
        return ((row / group) * heads + kvHead * group + row % group) * d;
    }
    [[nodiscard]] std::int64_t queryOffset(std::int64_t row) const {
        return ((row / group) * queryHeads + queryHead + row % group) * d;
    }
    [[nodiscard]] std::int64_t visible(std::int64_t row) const { return first + row / group + 1; }
};

// Positions per job of a few-row pass: enough jobs to keep every core streaming a decode step's
// cache from memory, and a block's keys and values stay in the second-level cache.
constexpr std::int64_t kBlockPositions = 128;
// Positions whose keys and values a job reads before moving on: they stay in the first-level cache.
constexpr std::int64_t kStepPositions = 16;

// Rows [begin, end) of a KV head's task, written to task.out.
void attend_rows_f32(const KvHeadTask& task, std::int64_t begin, std::int64_t end);
// Every row of a KV head's task over the positions [begin, end), each row's softmax over them alone
// and unnormalised, as {highest score, sum of weights, weighted sum of values [d]} at
// partials + j · rowStride for row j; a row that sees none of them leaves its slot undefined.
void attend_block_f32(const KvHeadTask& task, std::int64_t begin, std::int64_t end, float* partials,
                      std::int64_t rowStride);
// Joins the blocks' partials of every row of a KV head's task into task.out: row j's partial of
// block b at partials + (j · blocks + b) · (d + 2). Overwrites each partial's highest score.
void merge_blocks_f32(const KvHeadTask& task, float* partials, std::int64_t blocks);

namespace reference {
// Every row of the task in double, its scale taken as 1/√d in double.
void attend_f32(const KvHeadTask& task);
}  // namespace reference

}  // namespace quillora::ml::kernels
