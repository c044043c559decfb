#include "ml/packed_product.h"

#include "ml/array.h"
#include "ml/kernels/kernels.h"
#include "ml/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

namespace quillora::ml {
namespace {

// f32 bytes of one thread's packed weight tile at most. The kernel reads it one slice of k at a
// time, so only that slice needs the core's own cache; every tile reads all inputs once more, so
// tiles are as large as the threads' balance allows.
constexpr std::int64_t kTileBytes = std::int64_t(4) << 20;
constexpr std::int64_t kTilesPerThread = 4;
constexpr std::int64_t kPanel = kernels::kPackedWeightRows;
constexpr std::int64_t kRowsPerCall = 16;
// Bytes of the core's second cache that the packed inputs' slice the kernel works on and the next
// tile's weights, fetched meanwhile, may take together: beyond that the fetch would push the
// inputs out, as a long prefill's would.
constexpr std::int64_t kFetchCacheBytes = std::int64_t(512) << 10;
constexpr std::int64_t kInputSliceBytes = 256 * 4;  // per input row: the kernel's slice of k in f32

std::int64_t roundUp(std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; }

std::atomic<bool> g_enabled{true};

}  // namespace

bool packedProducts() { return kernels::has_float_products() && g_enabled.load(std::memory_order_relaxed); }

void setPackedProductsForTest(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

void packedProduct(const float* a, std::int64_t m, std::int64_t k, std::int64_t n, float* c, std::int64_t ldc,
                   Accumulate accumulate, const PackWeightRows& pack, const float* bias) {
    const PackedPart part{n, ldc, {{c, pack, bias}}, {}};
    packedPass(a, m, k, std::span(&part, 1), accumulate);
}

void packedPass(const float* a, std::int64_t m, std::int64_t k, std::span<const PackedPart> parts,
                Accumulate accumulate) {
    if (m <= 0) return;
    if (k <= 0) {  // empty sums
        for (const PackedPart& part : parts) {
            if (part.n <= 0) continue;
            if (accumulate == Accumulate::no)
                for (const PackedOutput& output : part.outputs)
                    for (std::int64_t i = 0; i < m; ++i) std::fill_n(output.c + i * part.ldc, part.n, 0.0f);
            if (part.done) part.done(0, part.n);
        }
        return;
    }
    auto& pool = ThreadPool::shared();
    const auto threads = static_cast<std::int64_t>(pool.size());
    Array packedInputs = Array::empty({static_cast<std::int64_t>(kernels::packed_inputs_floats(m, k))}, Dtype::f32);
    float* inputs = packedInputs.mutableData<float>();
    const std::int64_t blocks = (m + kernels::kPackedInputRows - 1) / kernels::kPackedInputRows;
    pool.parallelFor(static_cast<std::size_t>(blocks), 1, [&](std::size_t b, std::size_t e) {
        kernels::pack_inputs_f32(a, m, k, static_cast<std::int64_t>(b), static_cast<std::int64_t>(e), inputs);
    });
    const std::int64_t largest = std::max(kPanel, kTileBytes / std::max<std::int64_t>(1, k * 4) / kPanel * kPanel);
    // Each part's tiles, as many as a product of its own would take, numbered on after the last part's.
    std::vector<std::int64_t> firstTile{0};
    for (const PackedPart& part : parts) {
        const std::int64_t n = std::max<std::int64_t>(part.n, 0);
        const std::int64_t balanced = roundUp((n + largest - 1) / largest, threads * kTilesPerThread);
        const std::int64_t tiles =
            n == 0 ? 0 : std::max<std::int64_t>(1, std::min(balanced, (n + kPanel - 1) / kPanel));
        firstTile.push_back(firstTile.back() + tiles);
    }
    const std::int64_t inputSlice = blocks * kernels::kPackedInputRows * kInputSliceBytes;
    // Tile t's part and rows.
    struct Tile {
        const PackedPart* part;
        std::int64_t r0;
        std::int64_t r1;
    };
    const auto tileOf = [&](std::int64_t t) {
        const auto p =
            static_cast<std::size_t>(std::upper_bound(firstTile.begin(), firstTile.end(), t) - firstTile.begin() - 1);
        const std::int64_t n = parts[p].n;
        const std::int64_t tiles = firstTile[p + 1] - firstTile[p];
        const auto bound = [&](std::int64_t i) { return i == tiles ? n : i * n / tiles / kPanel * kPanel; };
        const std::int64_t i = t - firstTile[p];
        return Tile{&parts[p], bound(i), bound(i + 1)};
    };
    pool.parallelFor(static_cast<std::size_t>(firstTile.back()), 1, [&](std::size_t begin, std::size_t end) {
        thread_local std::vector<float> buffer;
        buffer.resize(static_cast<std::size_t>(kRowsPerCall * k));
        for (auto t = static_cast<std::int64_t>(begin); t < static_cast<std::int64_t>(end); ++t) {
            const Tile tile = tileOf(t);
            const PackedPart& part = *tile.part;
            const std::int64_t r0 = tile.r0;
            const std::int64_t r1 = tile.r1;
            if (r1 == r0) continue;
            const std::optional<Tile> next =
                t + 1 < static_cast<std::int64_t>(end) ? std::optional(tileOf(t + 1)) : std::nullopt;
            Array packedTile =
                Array::empty({static_cast<std::int64_t>(kernels::packed_weights_floats(r1 - r0, k))}, Dtype::f32);
            float* packed = packedTile.mutableData<float>();
            for (std::size_t o = 0; o < part.outputs.size(); ++o) {
                const PackedOutput& output = part.outputs[o];
                // The weights this thread packs next: this tile's next output's, or the next tile's first.
                const PackedOutput* fetched = o + 1 < part.outputs.size()            ? &part.outputs[o + 1]
                                              : next && !next->part->outputs.empty() ? &next->part->outputs.front()
                                                                                     : nullptr;
                const Tile& fetchedTile = o + 1 < part.outputs.size() || !next ? tile : *next;
                const void* fetch = nullptr;
                std::int64_t fetchBytes = 0;
                if (fetched != nullptr && fetched->rows != nullptr) {
                    fetch = static_cast<const char*>(fetched->rows) + fetchedTile.r0 * fetched->rowBytes;
                    fetchBytes = (fetchedTile.r1 - fetchedTile.r0) * fetched->rowBytes;
                    if (fetchBytes + inputSlice > kFetchCacheBytes) fetchBytes = 0;
                }
                // Rows of the last panel past the tile are packed as zeros.
                for (std::int64_t first = 0; first < roundUp(r1 - r0, kPanel); first += kRowsPerCall) {
                    const std::int64_t count = std::clamp<std::int64_t>(r1 - r0 - first, 0, kRowsPerCall);
                    if (count > 0)
                        output.pack(r0 + first, count, first, packed, buffer.data());
                    else
                        kernels::pack_weights_f32(buffer.data(), 0, k, first, packed);
                }
                kernels::product_packed_f32(inputs, m, packed, r1 - r0, k, output.c + r0, part.ldc,
                                            accumulate == Accumulate::yes, fetch, fetchBytes);
                if (output.bias != nullptr)
                    for (std::int64_t row = 0; row < m; ++row) {
                        float* out = output.c + row * part.ldc;
                        for (std::int64_t j = r0; j < r1; ++j) out[j] += output.bias[j];
                    }
            }
            if (part.done) part.done(r0, r1);
        }
    });
}

}  // namespace quillora::ml
