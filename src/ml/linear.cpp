#include "ml/linear.h"

#include "ml/blas_product.h"
#include "ml/kernels/batched.h"
#include "ml/kernels/kernels.h"
#include "ml/packed_product.h"
#include "ml/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quillora::ml {
namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "quillora: linear layer error: %s\n", what);
    std::abort();
}

// Inputs up to this many rows go through the matrix-vector kernels, which read each weight once
// per row from cache; longer inputs convert tiles of the weight to f32 for the packed kernel
// (AVX-512 or AVX2), or for BLAS on CPUs without either.
constexpr std::int64_t kMatvecRows = 4;
// f32 bytes of one thread's converted weight tile: small enough to stay in the core's own cache
// while BLAS reads it, large enough that BLAS does not repack the inputs too often.
constexpr std::int64_t kTileBytes = std::int64_t(1) << 20;
// Weight rows of a tile come in multiples of this, the width of BLAS's kernels; each BLAS call
// repacks all input rows, so a tile has at least kTileMinRows to spread that cost over.
constexpr std::int64_t kTileGrain = 16;
constexpr std::int64_t kTileMinRows = 64;
constexpr std::int64_t kTilesPerThread = 4;

std::int64_t roundUp(std::int64_t value, std::int64_t step) { return (value + step - 1) / step * step; }
// Output rows per thread-pool chunk in matrix-vector products.
constexpr std::size_t kRowGrain = 16;

Shape outputShape(const Array& x, std::int64_t out) {
    Shape shape = x.shape();
    shape.back() = out;
    return shape;
}

// The rows of a many-row product are split across the pool: on one thread, these passes would
// leave the other cores idle between products.
constexpr std::size_t kPassElements = 16384;

template <typename RowBody>
void forEachRow(std::int64_t m, std::int64_t width, RowBody&& body) {
    const auto grain =
        static_cast<std::size_t>(std::max<std::int64_t>(1, static_cast<std::int64_t>(kPassElements) / width));
    ThreadPool::shared().parallelFor(static_cast<std::size_t>(m), grain, [&](std::size_t b, std::size_t e) {
        for (auto row = static_cast<std::int64_t>(b); row < static_cast<std::int64_t>(e); ++row) body(row);
    });
}

// The bias as f32, checked against the output's width.
Array f32Bias(const Array& bias, std::int64_t out) {
    if (bias.size() != static_cast<std::size_t>(out)) fail("bias width does not match the output");
    return bias.astype(Dtype::f32);
}

void addBias(Array& y, const std::optional<Array>& bias, std::int64_t out) {
    if (!bias) return;
    const Array b = f32Bias(*bias, out);
    float* data = y.mutableData<float>();
    const float* bs = b.data<float>();
    const auto rows = out == 0 ? 0 : static_cast<std::int64_t>(y.size()) / out;
    forEachRow(rows, out, [&](std::int64_t row) {
        float* yr = data + row * out;
        for (std::int64_t i = 0; i < out; ++i) yr[i] += bs[i];
    });
}

// The output, left unset where BLAS will write every element.
Array productOutput(const Array& x, std::int64_t m, std::int64_t in, std::int64_t out) {
    return m > kMatvecRows && in > 0 && out > 0 ? Array::empty(outputShape(x, out), Dtype::f32)
                                                : Array::zeros(outputShape(x, out), Dtype::f32);
}

// Splits output rows [0, out) across the pool: body(rowBegin, rowEnd).
template <typename Body>
void forRowRanges(std::int64_t out, Body&& body) {
    ThreadPool::shared().parallelFor(static_cast<std::size_t>(out), kRowGrain, [&](std::size_t b, std::size_t e) {
        body(static_cast<std::int64_t>(b), static_cast<std::int64_t>(e));
    });
}

// Input rows quantised for the integer kernels, in storage each thread keeps between calls.
struct QuantizedInputs {
    std::vector<std::int16_t> codes;
    std::vector<float> scales;
    std::vector<float> sums;

    void resize(const kernels::QuantizedWeight& w, std::int64_t m) {
        const auto groups = static_cast<std::size_t>(w.groupsPerRow());
        codes.resize(static_cast<std::size_t>(m * w.in));
        scales.resize(static_cast<std::size_t>(m) * groups);
        sums.resize(static_cast<std::size_t>(m) * groups);
    }
    // Quantises input row `row` of x [m, w.in].
    void quantize(const kernels::QuantizedWeight& w, const float* x, std::int64_t row) {
        const auto at = static_cast<std::size_t>(row * w.groupsPerRow());
        kernels::quantize_input(w.bits, w.groupSize, x + row * w.in, w.in, codes.data() + row * w.in,
                                scales.data() + at, sums.data() + at);
    }
    void fill(const kernels::QuantizedWeight& w, const float* x, std::int64_t m) {
        resize(w, m);
        for (std::int64_t row = 0; row < m; ++row) quantize(w, x, row);
    }
    [[nodiscard]] kernels::QuantizedInput row(const kernels::QuantizedWeight& w, std::int64_t r) const {
        const auto groups = static_cast<std::size_t>(w.groupsPerRow());
        return {codes.data() + r * w.in, scales.data() + static_cast<std::size_t>(r) * groups,
                sums.data() + static_cast<std::size_t>(r) * groups};
    }
};

// One product of a matrix-vector pass: its weight, where its rows start in the pass's row space,
// and where its outputs [m, out] go.
struct MatvecPart {
    bool quantized = false;
    kernels::QuantizedWeight q;
    kernels::FloatWeight f;
    const QuantizedInputs* inputs = nullptr;
    const float* bias = nullptr;
    float* y = nullptr;
    std::int64_t out = 0;
    std::int64_t offset = 0;
};

// The parts of a pass over input rows x [m, in] (f32), the inputs quantised once per format.
class MatvecPass {
public:
    MatvecPass(const float* x, std::int64_t m, std::int64_t in) : m_x(x), m_m(m), m_in(in) {
        // Named through a reference: inside the workers' bodies the thread-local name would
        // mean each worker's own, empty storage.
        thread_local std::vector<QuantizedInputs> scratch(kFormats);
        m_scratch = &scratch;
    }

    // Adds a product whose rows start at `offset`; y [m, out] receives it.
    void add(const kernels::QuantizedWeight* q, const kernels::FloatWeight* f, const std::optional<Array>& bias,
             float* y, std::int64_t out, std::int64_t offset) {
        MatvecPart part;
        part.y = y;
        part.out = out;
        part.offset = offset;
        if (bias) {
            if (bias->size() != static_cast<std::size_t>(out)) fail("bias width does not match the output");
            m_biases.push_back(bias->astype(Dtype::f32));
            part.bias = m_biases.back().data<float>();
        }
        if (q != nullptr) {
            part.quantized = true;
            part.q = *q;
            part.inputs = inputsFor(*q);
        } else {
            part.f = *f;
        }
        m_parts.push_back(part);
    }

    // Runs every part over row space [0, rows) in one pass of the pool; epilogue(b, e) follows
    // each chunk, once all parts have written its rows.
    template <typename Epilogue>
    void run(std::int64_t rows, Epilogue&& epilogue) {
        forRowRanges(rows, [&](std::int64_t b, std::int64_t e) {
            for (const MatvecPart& part : m_parts) {
                const std::int64_t lo = std::max(b, part.offset);
                const std::int64_t hi = std::min(e, part.offset + part.out);
                if (lo < hi) runPart(part, lo - part.offset, hi - part.offset);
            }
            epilogue(b, e);
        });
    }

private:
    const QuantizedInputs* inputsFor(const kernels::QuantizedWeight& w) {
        for (std::size_t i = 0; i < m_formats.size(); ++i)
            if (m_formats[i].first == w.bits && m_formats[i].second == w.groupSize) return &(*m_scratch)[i];
        // Parts already added point into the storage, so it never grows.
        if (m_formats.size() == kFormats) fail("too many quantisation formats in one pass");
        m_formats.emplace_back(w.bits, w.groupSize);
        QuantizedInputs& inputs = (*m_scratch)[m_formats.size() - 1];
        inputs.fill(w, m_x, m_m);
        return &inputs;
    }

    void runPart(const MatvecPart& part, std::int64_t b, std::int64_t e) const {
        // Several input rows meet each weight block in one read; each row's outputs are those of
        // a product of that row alone.
        if (m_m == 1 && part.quantized) {
            kernels::matvec_q_f32(part.q, part.inputs->row(part.q, 0), part.y, b, e);
        } else if (m_m == 1) {
            kernels::matvec_float_f32(part.f, m_x, part.y, b, e);
        } else if (part.quantized) {
            constexpr std::int64_t kInputsPerCall = 16;
            kernels::QuantizedInput inputs[kInputsPerCall];
            for (std::int64_t first = 0; first < m_m; first += kInputsPerCall) {
                const std::int64_t count = std::min(kInputsPerCall, m_m - first);
                for (std::int64_t j = 0; j < count; ++j) inputs[j] = part.inputs->row(part.q, first + j);
                kernels::matvec_q_rows_f32(part.q, inputs, count, part.y + first * part.out, part.out, b, e);
            }
        } else {
            kernels::matvec_float_rows_f32(part.f, m_x, m_in, m_m, part.y, part.out, b, e);
        }
        if (part.bias != nullptr)
            for (std::int64_t row = 0; row < m_m; ++row)
                for (std::int64_t i = b; i < e; ++i) part.y[row * part.out + i] += part.bias[i];
    }

    // Formats one pass may quantise its input to.
    static constexpr std::size_t kFormats = 4;

    const float* m_x;
    std::int64_t m_m;
    std::int64_t m_in;
    std::vector<QuantizedInputs>* m_scratch;
    std::vector<std::pair<int, int>> m_formats;
    std::vector<Array> m_biases;
    std::vector<MatvecPart> m_parts;
};

// Runs a tiled product: each pool thread takes a block of weight rows, and tile by tile,
// tile(rowBegin, rowEnd, buffer) writes them as f32 in the order the (possibly permuted) inputs
// expect, then one single-threaded BLAS call multiplies all input rows with the tile. The tile
// stays in the thread's cache for BLAS to read; no thread waits for another between tiles.
template <typename Tile>
void tiledProduct(const float* x, std::int64_t m, std::int64_t in, std::int64_t out, float* y, Tile&& tile) {
    if (packedProducts()) {
        const PackWeightRows pack = [&](std::int64_t r0, std::int64_t count, std::int64_t first, float* packed,
                                        float* buffer) {
            tile(r0, r0 + count, buffer);
            kernels::pack_weights_f32(buffer, count, in, first, packed);
        };
        packedProduct(x, m, in, out, y, out, Accumulate::no, pack);
        return;
    }
    // Tiles in a multiple of a few per thread, so that all threads finish together.
    const auto threads = static_cast<std::int64_t>(ThreadPool::shared().size());
    const std::int64_t largest = std::max(kTileMinRows, kTileBytes / (in * 4) / kTileGrain * kTileGrain);
    const std::int64_t balanced = roundUp((out + largest - 1) / largest, threads * kTilesPerThread);
    const std::int64_t tiles = std::max<std::int64_t>(1, std::min(balanced, out / kTileGrain));
    const auto bound = [&](std::int64_t i) { return i == tiles ? out : i * out / tiles / kTileGrain * kTileGrain; };
    const std::int64_t tileRows = (out + tiles - 1) / tiles + kTileGrain;
    ThreadPool::shared().parallelFor(static_cast<std::size_t>(tiles), 1, [&](std::size_t begin, std::size_t end) {
        thread_local std::vector<float> buffer;
        buffer.resize(static_cast<std::size_t>(tileRows * in));
        for (auto i = static_cast<std::int64_t>(begin); i < static_cast<std::int64_t>(end); ++i) {
            const std::int64_t r0 = bound(i);
            const std::int64_t r1 = bound(i + 1);
            if (r1 == r0) continue;
            tile(r0, r1, buffer.data());
            productTransposedHere(x, buffer.data(), y + r0, m, r1 - r0, in, out);
        }
    });
}

}  // namespace

kernels::QuantizedWeight kernelView(const QuantizedTensor& w) {
    kernels::QuantizedWeight k;
    k.words = w.weight.data<std::uint32_t>();
    k.scales = w.scales.rawData();
    k.biases = w.biases.rawData();
    k.scaleType = w.scales.dtype();
    k.rows = w.outputWidth();
    k.in = w.inputWidth();
    k.bits = w.bits;
    k.groupSize = w.groupSize;
    return k;
}

std::int64_t QuantizedTensor::inputWidth() const { return scales.ndim() == 2 ? scales.dim(1) * groupSize : 0; }

bool isConsistent(const QuantizedTensor& w) {
    if (!kernels::supportsQuantization(w.bits, w.groupSize)) return false;
    if (w.weight.dtype() != Dtype::u32 || w.weight.ndim() != 2 || w.scales.ndim() != 2 ||
        !isFloating(w.scales.dtype()) || w.biases.shape() != w.scales.shape() || w.biases.dtype() != w.scales.dtype())
        return false;
    const std::int64_t in = w.inputWidth();
    return w.scales.dim(0) == w.weight.dim(0) && in > 0 && w.weight.dim(1) * 32 == in * w.bits;
}

namespace {

void checkPlain(const Array& x, const Array& weight) {
    if (weight.ndim() != 2 || !isFloating(weight.dtype()) || x.ndim() < 1 || x.dim(-1) != weight.dim(1))
        fail("linear: shapes or types do not fit");
}

void checkQuantized(const Array& x, const QuantizedTensor& w) {
    if (!isConsistent(w) || x.ndim() < 1 || x.dim(-1) != w.inputWidth())
        fail("quantizedMatmul: shapes or format do not fit");
}

std::int64_t outputsOf(const LinearWeight& w) { return w.quantized ? w.quantized->outputWidth() : w.plain.dim(0); }

// How the packed products pack w's rows: codes dequantized and bf16 widened as they are packed,
// so neither an f32 copy of each tile nor permuted inputs are needed; none for other weights or
// without packed products.
std::optional<PackWeightRows> packedRows(const LinearWeight& w, std::int64_t in) {
    if (!packedProducts()) return std::nullopt;
    if (w.quantized) {
        const kernels::QuantizedWeight kw = kernelView(*w.quantized);
        return [kw](std::int64_t r0, std::int64_t count, std::int64_t first, float* packed, float*) {
            kernels::pack_weights_q(kw, r0, count, first, packed);
        };
    }
    if (w.plain.dtype() != Dtype::bf16) return std::nullopt;
    const auto* bits = static_cast<const std::uint16_t*>(w.plain.rawData());
    return [bits, in](std::int64_t r0, std::int64_t count, std::int64_t first, float* packed, float*) {
        kernels::pack_weights_bf16(bits + r0 * in, count, in, first, packed);
    };
}

// The many-row products of xf with `weights` in one pass of the packed products, each with its
// bias and `done` of its part; false, with nothing computed, when a weight does not pack or
// a width is 0. Each part's outputs are laid out n apart, whatever ldc it came with.
bool runPacked(const Array& xf, std::int64_t m, std::span<const LinearWeight> weights, std::span<Array> outputs,
               std::span<PackedPart> parts) {
    const std::int64_t in = xf.dim(-1);
    if (m <= 0 || in <= 0) return false;
    std::vector<Array> biases;
    biases.reserve(weights.size());
    std::size_t next = 0;
    for (PackedPart& part : parts) {
        part.ldc = part.n;
        for (PackedOutput& output : part.outputs) {
            const LinearWeight& w = weights[next];
            auto pack = packedRows(w, in);
            if (!pack || part.n <= 0) return false;
            outputs[next] = Array::empty(outputShape(xf, part.n), Dtype::f32);
            output.c = outputs[next].mutableData<float>();
            output.pack = std::move(*pack);
            output.rows = w.quantized ? w.quantized->weight.rawData() : w.plain.rawData();
            output.rowBytes = w.quantized ? static_cast<std::int64_t>(w.quantized->weight.nbytes()) / part.n
                                          : in * static_cast<std::int64_t>(byteSize(w.plain.dtype()));
            if (w.bias) output.bias = biases.emplace_back(f32Bias(*w.bias, part.n)).data<float>();
            ++next;
        }
    }
    packedPass(xf.data<float>(), m, in, parts, Accumulate::no);
    return true;
}

// The many-row product of one weight, bias included, in f32.
Array manyRowProduct(const Array& xf, std::int64_t m, const LinearWeight& w) {
    const std::int64_t in = xf.dim(-1);
    const std::int64_t out = outputsOf(w);
    {
        Array y;
        PackedPart part{out, 0, {PackedOutput{}}, {}};
        if (runPacked(xf, m, std::span(&w, 1), std::span(&y, 1), std::span(&part, 1))) return y;
    }
    Array y = productOutput(xf, m, in, out);
    float* yd = y.mutableData<float>();
    if (m > 0 && in > 0 && out > 0) {
        if (w.quantized) {
            const kernels::QuantizedWeight kw = kernelView(*w.quantized);
            // Inputs permuted once, so that the tiles need no shuffles.
            Array permuted;
            const float* xp = xf.data<float>();
            if (kernels::permutes_input(kw.bits)) {
                permuted = Array::empty({m, in}, Dtype::f32);
                float* target = permuted.mutableData<float>();
                forEachRow(m, in, [&](std::int64_t row) {
                    kernels::permute_input_f32(kw.bits, kw.groupSize, xp + row * in, in, target + row * in);
                });
                xp = target;
            }
            tiledProduct(xp, m, in, out, yd, [&](std::int64_t b, std::int64_t e, float* tile) {
                kernels::dequantize_rows_permuted_f32(kw, tile, b, e);
            });
        } else if (w.plain.dtype() == Dtype::f32) {
            const Array aligned = w.plain.astype(Dtype::f32);
            productTransposed(xf.data<float>(), aligned.data<float>(), yd, m, out, in, out);
        } else {
            const kernels::FloatWeight fw{w.plain.rawData(), w.plain.dtype(), out, in};
            tiledProduct(xf.data<float>(), m, in, out, yd, [&](std::int64_t b, std::int64_t e, float* tile) {
                kernels::convert_rows_f32(fw, tile, b, e);
            });
        }
    }
    addBias(y, w.bias, out);
    return y;
}

// Adds the products of a few input rows with `weights` to a pass; outputs[i] receives product i,
// its rows at `offsets[i]` of the pass's row space.
void addParts(MatvecPass& pass, const Array& x, std::span<const LinearWeight> weights, std::vector<Array>& outputs,
              std::span<const std::int64_t> offsets) {
    for (std::size_t i = 0; i < weights.size(); ++i) {
        const LinearWeight& w = weights[i];
        const std::int64_t in = x.dim(-1);
        const std::int64_t out = outputsOf(w);
        outputs.push_back(Array::empty(outputShape(x, out), Dtype::f32));
        float* y = outputs.back().mutableData<float>();
        if (w.quantized) {
            const kernels::QuantizedWeight kw = kernelView(*w.quantized);
            pass.add(&kw, nullptr, w.bias, y, out, offsets[i]);
        } else {
            const kernels::FloatWeight fw{w.plain.rawData(), w.plain.dtype(), out, in};
            pass.add(nullptr, &fw, w.bias, y, out, offsets[i]);
        }
    }
}

void checkWeight(const Array& x, const LinearWeight& w) {
    if (w.quantized)
        checkQuantized(x, *w.quantized);
    else
        checkPlain(x, w.plain);
}

Array inInputType(const Array& x, const Array& y) { return y.astype(isFloating(x.dtype()) ? x.dtype() : Dtype::f32); }

// The most input rows this thread's products take through the matrix-vector path.
thread_local std::int64_t t_matvecRows = kMatvecRows;

// Rows of the input when it is a single row or a few: the matrix-vector path, else 0.
std::int64_t matvecRows(const Array& x) {
    const std::int64_t in = x.dim(-1);
    const std::int64_t m = in == 0 ? 0 : static_cast<std::int64_t>(x.size()) / in;
    return m <= t_matvecRows && in > 0 ? m : 0;
}

}  // namespace

SingleRowProducts::SingleRowProducts(std::int64_t rows) : m_previous(t_matvecRows) {
    t_matvecRows = std::max(t_matvecRows, rows);
}

SingleRowProducts::~SingleRowProducts() { t_matvecRows = m_previous; }

std::vector<Array> linearProducts(const Array& x, std::span<const LinearWeight> weights) {
    for (const LinearWeight& w : weights) checkWeight(x, w);
    const Array xf = x.astype(Dtype::f32);
    const std::int64_t m = matvecRows(xf);
    std::vector<Array> outputs;
    if (m == 0) {
        const std::int64_t in = x.dim(-1);
        const std::int64_t rows = in == 0 ? 0 : static_cast<std::int64_t>(x.size()) / in;
        std::vector<PackedPart> parts;
        for (const LinearWeight& w : weights) parts.push_back({outputsOf(w), 0, {PackedOutput{}}, {}});
        outputs.resize(weights.size());
        if (!runPacked(xf, rows, weights, outputs, parts))
            for (std::size_t i = 0; i < weights.size(); ++i) outputs[i] = manyRowProduct(xf, rows, weights[i]);
        for (Array& y : outputs) y = inInputType(x, y);
        return outputs;
    }
    std::vector<std::int64_t> offsets;
    std::int64_t rows = 0;
    for (const LinearWeight& w : weights) {
        offsets.push_back(rows);
        rows += outputsOf(w);
    }
    MatvecPass pass(xf.data<float>(), m, xf.dim(-1));
    addParts(pass, xf, weights, outputs, offsets);
    pass.run(rows, [](std::int64_t, std::int64_t) {});
    for (Array& y : outputs) y = inInputType(x, y);
    return outputs;
}

Array gatedProduct(const Array& x, const LinearWeight& gate, const LinearWeight& up) {
    checkWeight(x, gate);
    checkWeight(x, up);
    if (outputsOf(gate) != outputsOf(up)) fail("gatedProduct: the gate and up widths differ");
    const Array xf = x.astype(Dtype::f32);
    const std::int64_t m = matvecRows(xf);
    const std::int64_t width = outputsOf(gate);
    const auto gated = [](float* g, const float* u, std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) g[j] = g[j] / (1.0f + std::exp(-g[j])) * u[j];
    };
    if (m == 0) {
        const std::int64_t in = x.dim(-1);
        const std::int64_t rows = in == 0 ? 0 : static_cast<std::int64_t>(x.size()) / in;
        // Each tile of both products is gated by the thread that computed it.
        const LinearWeight both[] = {gate, up};
        Array products[2];
        PackedPart part{width, 0, {PackedOutput{}, PackedOutput{}}, [&](std::int64_t b, std::int64_t e) {
                            float* gd = products[0].mutableData<float>();
                            const float* ud = products[1].data<float>();
                            for (std::int64_t row = 0; row < rows; ++row)
                                gated(gd + row * width, ud + row * width, static_cast<std::size_t>(b),
                                      static_cast<std::size_t>(e));
                        }};
        if (runPacked(xf, rows, both, products, std::span(&part, 1))) return products[0];
        Array g = manyRowProduct(xf, rows, gate);
        const Array u = manyRowProduct(xf, rows, up);
        float* gd = g.mutableData<float>();
        const float* ud = u.data<float>();
        ThreadPool::shared().parallelFor(g.size(), kPassElements,
                                         [&](std::size_t begin, std::size_t end) { gated(gd, ud, begin, end); });
        return g;
    }
    // Both products over the same row space: each chunk gates the rows it just computed.
    const LinearWeight both[] = {gate, up};
    const std::int64_t offsets[] = {0, 0};
    std::vector<Array> outputs;
    MatvecPass pass(xf.data<float>(), m, xf.dim(-1));
    addParts(pass, xf, both, outputs, offsets);
    float* gd = outputs[0].mutableData<float>();
    const float* ud = outputs[1].data<float>();
    pass.run(width, [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t row = 0; row < m; ++row)
            gated(gd + row * width, ud + row * width, static_cast<std::size_t>(b), static_cast<std::size_t>(e));
    });
    return outputs[0];
}

void addProduct(Array& residual, const Array& x, const LinearWeight& w) {
    checkWeight(x, w);
    const std::int64_t out = outputsOf(w);
    if (residual.dtype() != Dtype::f32 ||
        residual.size() * static_cast<std::size_t>(x.dim(-1)) != x.size() * static_cast<std::size_t>(out))
        fail("addProduct: the residual does not fit the product");
    const Array xf = x.astype(Dtype::f32);
    const std::int64_t m = matvecRows(xf);
    float* r = residual.mutableData<float>();
    if (m == 0) {
        const std::int64_t in = x.dim(-1);
        const std::int64_t rows = in == 0 ? 0 : static_cast<std::int64_t>(x.size()) / in;
        // Each tile is added by the thread that computed it.
        Array product;
        PackedPart part{out, 0, {PackedOutput{}}, [&](std::int64_t b, std::int64_t e) {
                            const float* yd = product.data<float>();
                            for (std::int64_t row = 0; row < rows; ++row)
                                for (std::int64_t i = b; i < e; ++i) r[row * out + i] += yd[row * out + i];
                        }};
        if (runPacked(xf, rows, std::span(&w, 1), std::span(&product, 1), std::span(&part, 1))) return;
        const Array y = manyRowProduct(xf, rows, w);
        const float* yd = y.data<float>();
        ThreadPool::shared().parallelFor(y.size(), kPassElements, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) r[i] += yd[i];
        });
        return;
    }
    const std::int64_t offsets[] = {0};
    std::vector<Array> outputs;
    MatvecPass pass(xf.data<float>(), m, xf.dim(-1));
    addParts(pass, xf, std::span(&w, 1), outputs, offsets);
    const float* yd = outputs[0].data<float>();
    pass.run(out, [&](std::int64_t b, std::int64_t e) {
        for (std::int64_t row = 0; row < m; ++row)
            for (std::int64_t i = b; i < e; ++i) r[row * out + i] += yd[row * out + i];
    });
}

Array linear(const Array& x, const Array& weight, const std::optional<Array>& bias) {
    const LinearWeight w{std::nullopt, weight, bias};
    return std::move(linearProducts(x, std::span(&w, 1))[0]);
}

Array quantizedMatmul(const Array& x, const QuantizedTensor& w, const std::optional<Array>& bias) {
    const LinearWeight weight{w, Array(), bias};
    return std::move(linearProducts(x, std::span(&weight, 1))[0]);
}

Array quantizedRows(const QuantizedTensor& w, const Array& ids) {
    if (!isConsistent(w)) fail("quantizedRows: inconsistent quantized table");
    const auto indices = ids.toInts();
    const std::int64_t in = w.inputWidth();
    Shape shape = ids.shape();
    shape.push_back(in);
    Array rows = Array::empty(shape, Dtype::f32);
    const kernels::QuantizedWeight kw = kernelView(w);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::int64_t id = indices[i];
        if (id < 0 || id >= w.outputWidth()) fail("quantizedRows: id out of range");
        kernels::dequantize_rows_f32(kw, rows.mutableData<float>() + static_cast<std::int64_t>(i) * in, id, id + 1);
    }
    return rows.astype(w.scales.dtype());
}

Array takeRows(const Array& table, const Array& ids) {
    if (table.ndim() != 2) fail("takeRows: the table must have two axes");
    const auto indices = ids.toInts();
    Shape shape = ids.shape();
    shape.push_back(table.dim(1));
    Array rows = Array::empty(shape, table.dtype());
    const std::size_t rowBytes = static_cast<std::size_t>(table.dim(1)) * byteSize(table.dtype());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] < 0 || indices[i] >= table.dim(0)) fail("takeRows: id out of range");
        std::memcpy(
            static_cast<unsigned char*>(rows.mutableData()) + i * rowBytes,
            static_cast<const unsigned char*>(table.rawData()) + static_cast<std::size_t>(indices[i]) * rowBytes,
            rowBytes);
    }
    return rows;
}

}  // namespace quillora::ml
