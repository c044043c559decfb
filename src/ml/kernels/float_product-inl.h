// The loops of the many-row f32 products, written once and included once per target by
// float_product.cpp, inside that target's namespace and `#pragma GCC target` region, after its
// `Isa`: the register type V and its kLanes, the loads and stores, the last stage of a transpose,
// the block grouping and the register block `run` with its column masks. No include guard: each
// inclusion is meant.

// Transposes kLanes × kLanes floats: r[i] lane j becomes r[j] lane i. Within each 128-bit lane
// the first two stages are the same on every target; Isa::turnLanes moves the 128-bit lanes.
__attribute__((always_inline)) inline void transpose(V* r) {
    V t[kLanes];
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; i += 2) {
        t[i] = Isa::unpackLow(r[i], r[i + 1]);
        t[i + 1] = Isa::unpackHigh(r[i], r[i + 1]);
    }
    V u[kLanes];
#pragma GCC unroll 4
    for (int a = 0; a < kLanes; a += 4) {
        u[a] = Isa::template shuffle<0x44>(t[a], t[a + 2]);
        u[a + 1] = Isa::template shuffle<0xEE>(t[a], t[a + 2]);
        u[a + 2] = Isa::template shuffle<0x44>(t[a + 1], t[a + 3]);
        u[a + 3] = Isa::template shuffle<0xEE>(t[a + 1], t[a + 3]);
    }
    Isa::turnLanes(u, r);
}

// kSteps steps (kLanes or 16) of row i as f32 from s on (s a multiple of kSteps), as kSteps / kLanes
// vectors: bf16 widens exactly, as its bits are the top half of an f32; codes become
// scale · code + bias with one rounding, as dequantizing does, and read their scale and bias once.
template <int kSteps, typename T>
__attribute__((always_inline)) inline void loadSteps(const PlainRows<T>& rows, std::int64_t i, std::int64_t s, V* out) {
#pragma GCC unroll 2
    for (int v = 0; v < kSteps / kLanes; ++v) {
        if constexpr (std::is_same_v<T, float>)
            out[v] = Isa::load(rows.at(i, s + v * kLanes));
        else
            out[v] = Isa::widen(rows.at(i, s + v * kLanes));
    }
}
template <int kSteps, int kBits>
__attribute__((always_inline)) inline void loadSteps(const CodeRows<kBits>& rows, std::int64_t i, std::int64_t s,
                                                     V* out) {
    const __m128i codes = codesOf<kSteps>(rows, i, s);
    const V scale = Isa::set(rows.scale(i, s));
    const V bias = Isa::set(rows.bias(i, s));
#pragma GCC unroll 2
    for (int v = 0; v < kSteps / kLanes; ++v) out[v] = Isa::fmadd(Isa::codes(codes, v), scale, bias);
}

// Loads kLanes steps from s on of rows [firstRow, firstRow + count) (zeros past them, kLanes rows
// at most) and turns them, so that r[j] holds step s + j of every row.
template <class Rows>
__attribute__((always_inline)) inline void loadTurned(const Rows& rows, std::int64_t firstRow, std::int64_t s,
                                                      std::int64_t count, V* r) {
#pragma GCC unroll 16
    for (int i = 0; i < kLanes; ++i) {
        if (i < count)
            loadSteps<kLanes>(rows, firstRow + i, s, r + i);
        else
            r[i] = Isa::zero();
    }
    transpose(r);
}

void packInputs(const float* a, std::int64_t m, std::int64_t k, std::int64_t blockBegin, std::int64_t blockEnd,
                float* out) {
    const std::int64_t blocks = (m + kRowsPerBlock - 1) / kRowsPerBlock;
    for (std::int64_t s0 = 0; s0 < k; s0 += kSlice) {
        const std::int64_t steps = std::min(kSlice, k - s0);
        for (std::int64_t b = blockBegin; b < blockEnd; ++b) {
            float* target = out + s0 * blocks * kRowsPerBlock + b * steps * kRowsPerBlock;
            const std::int64_t rows = std::min<std::int64_t>(kRowsPerBlock, m - b * kRowsPerBlock);
            const float* first = a + b * kRowsPerBlock * k + s0;
            // kLanes steps of up to kLanes of the block's rows at a time, turned so that each
            // step's rows are one vector.
            std::int64_t s = 0;
            for (; s + kLanes <= steps; s += kLanes)
#pragma GCC unroll 2
                for (int r0 = 0; r0 < kRowsPerBlock; r0 += kLanes) {
                    V r[kLanes];
                    loadTurned(PlainRows<float>{first, k}, r0, s, rows - r0, r);
#pragma GCC unroll 16
                    for (int j = 0; j < kLanes; ++j)
                        Isa::storeFirst(target + (s + j) * kRowsPerBlock + r0, r[j],
                                        std::min(kLanes, kRowsPerBlock - r0));
                }
            for (; s < steps; ++s)
                for (int t = 0; t < kRowsPerBlock; ++t)
                    target[s * kRowsPerBlock + t] = t < rows ? first[t * k + s] : 0.0f;
        }
    }
}

template <class Rows>
void packWeights(const Rows& rows, std::int64_t count, std::int64_t k, std::int64_t first, float* out) {
    constexpr int kParts = 16 / kLanes;
    float* panel = out + first / kPanel * kPanel * k;
    const std::int64_t lane = first % kPanel;
    std::int64_t s = 0;
    for (; s + 16 <= k; s += 16) {
        // Once per cache line of each row.
        if (s * Rows::kBitsPerStep / 8 % 64 == 0)
            for (int i = 0; i < count; ++i)
                __builtin_prefetch(static_cast<const char*>(rows.bytesAt(i, s)) + kFetchAhead);
#pragma GCC unroll 2
        for (int half = 0; half < 16; half += kLanes) {
            V turned[kParts][kLanes];
#pragma GCC unroll 16
            for (int i = 0; i < kLanes; ++i) {
                V parts[kParts];
                if (half + i < count) {
                    loadSteps<16>(rows, half + i, s, parts);
                } else {
#pragma GCC unroll 2
                    for (int part = 0; part < kParts; ++part) parts[part] = Isa::zero();
                }
#pragma GCC unroll 2
                for (int part = 0; part < kParts; ++part) turned[part][i] = parts[part];
            }
#pragma GCC unroll 2
            for (int part = 0; part < kParts; ++part) {
                transpose(turned[part]);
#pragma GCC unroll 16
                for (int j = 0; j < kLanes; ++j)
                    Isa::store(panel + (s + part * kLanes + j) * kPanel + lane + half, turned[part][j]);
            }
        }
    }
    // With 16 lanes no whole vector of steps is left.
    if constexpr (kParts > 1)
        for (; s + kLanes <= k; s += kLanes)
#pragma GCC unroll 2
            for (int half = 0; half < 16; half += kLanes) {
                V r[kLanes];
                loadTurned(rows, half, s, count - half, r);
#pragma GCC unroll 16
                for (int j = 0; j < kLanes; ++j) Isa::store(panel + (s + j) * kPanel + lane + half, r[j]);
            }
    for (; s < k; ++s)
        for (int i = 0; i < 16; ++i) panel[s * kPanel + lane + i] = i < count ? rows.value(i, s) : 0.0f;
}

void product(const float* a, std::int64_t m, const float* b, std::int64_t n, std::int64_t k, float* c, std::int64_t ldc,
             bool accumulate, Fetch& ahead) {
    const std::int64_t blocks = (m + kRowsPerBlock - 1) / kRowsPerBlock;
    const std::int64_t panels = (n + kPanel - 1) / kPanel;
    // The fetches spread evenly over the register blocks.
    const std::int64_t runs =
        (k + kSlice - 1) / kSlice * blocks * panels * ((kPanel + Isa::kColumns - 1) / Isa::kColumns);
    const std::int64_t linesPerRun = runs == 0 ? 0 : ((ahead.end - ahead.next) / 64 + runs) / runs;
    for (std::int64_t s0 = 0; s0 < k; s0 += kSlice) {
        const std::int64_t steps = std::min(kSlice, k - s0);
        const bool load = accumulate || s0 > 0;
        for (std::int64_t g = 0; g < blocks; g += Isa::kBlockGroup) {
            const std::int64_t groupEnd = std::min(blocks, g + Isa::kBlockGroup);
            for (std::int64_t p = 0; p < panels; ++p) {
                const float* panel = b + (p * k + s0) * kPanel;
                const std::int64_t columns = std::min<std::int64_t>(kPanel, n - p * kPanel);
                // Each Isa::kColumns of the panel's slice stay in the first cache while the group passes.
                for (std::int64_t h = 0; h * Isa::kColumns < columns; ++h) {
                    const auto masks = Isa::masks(columns - h * Isa::kColumns);
                    for (std::int64_t i = g; i < groupEnd; ++i) {
                        const std::int64_t rows = std::min<std::int64_t>(kRowsPerBlock, m - i * kRowsPerBlock);
                        Isa::run(a + (s0 * blocks + i * steps) * kRowsPerBlock, panel + h * Isa::kColumns, steps,
                                 c + i * kRowsPerBlock * ldc + p * kPanel + h * Isa::kColumns, ldc, rows, load, masks);
                        ahead.some(linesPerRun);
                    }
                }
            }
        }
    }
}
