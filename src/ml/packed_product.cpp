#include "ml/packed_product.h"

#include "ml/array.h"
#include "ml/kernels/kernels.h"
#include "ml/thread_pool.h"

#include <algorithm>
#include <atomic>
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

std::int64_t roundUp(std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; }

std::atomic<bool> g_enabled{true};

}  // namespace

bool packedProducts() { return kernels::has_float_products() && g_enabled.load(std::memory_order_relaxed); }

void setPackedProductsForTest(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

void packedProduct(const float* a, std::int64_t m, std::int64_t k, std::int64_t n, float* c, std::int64_t ldc,
                   Accumulate accumulate, const PackWeightRows& pack, const float* bias) {
    if (m <= 0 || n <= 0) return;
    if (k <= 0) {  // an empty sum
        if (accumulate == Accumulate::no)
            for (std::int64_t i = 0; i < m; ++i) std::fill_n(c + i * ldc, n, 0.0f);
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
    const std::int64_t balanced = roundUp((n + largest - 1) / largest, threads * kTilesPerThread);
    const std::int64_t tiles = std::max<std::int64_t>(1, std::min(balanced, (n + kPanel - 1) / kPanel));
    const auto bound = [&](std::int64_t i) { return i == tiles ? n : i * n / tiles / kPanel * kPanel; };
    pool.parallelFor(static_cast<std::size_t>(tiles), 1, [&](std::size_t begin, std::size_t end) {
        thread_local std::vector<float> buffer;
        buffer.resize(static_cast<std::size_t>(kRowsPerCall * k));
        for (auto i = static_cast<std::int64_t>(begin); i < static_cast<std::int64_t>(end); ++i) {
            const std::int64_t r0 = bound(i);
            const std::int64_t r1 = bound(i + 1);
            if (r1 == r0) continue;
            Array packedTile =
                Array::empty({static_cast<std::int64_t>(kernels::packed_weights_floats(r1 - r0, k))}, Dtype::f32);
            float* packed = packedTile.mutableData<float>();
            // Rows of the last panel past the tile are packed as zeros.
            for (std::int64_t first = 0; first < roundUp(r1 - r0, kPanel); first += kRowsPerCall) {
                const std::int64_t count = std::clamp<std::int64_t>(r1 - r0 - first, 0, kRowsPerCall);
                if (count > 0)
                    pack(r0 + first, count, first, packed, buffer.data());
                else
                    kernels::pack_weights_f32(buffer.data(), 0, k, first, packed);
            }
            kernels::product_packed_f32(inputs, m, packed, r1 - r0, k, c + r0, ldc, accumulate == Accumulate::yes);
            if (bias != nullptr)
                for (std::int64_t row = 0; row < m; ++row) {
                    float* out = c + row * ldc;
                    for (std::int64_t j = r0; j < r1; ++j) out[j] += bias[j];
                }
        }
    });
}

}  // namespace quillora::ml
