#include "ml/linear.h"

#include "ml/blas_product.h"
#include "ml/kernels/kernels.h"
#include "ml/thread_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quillora::ml {
namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "quillora: linear layer error: %s\n", what);
    std::abort();
}

// Inputs up to this many rows go through the matrix-vector kernels, which read each weight once
// per row from cache; longer inputs convert tiles of the weight and use BLAS.
constexpr std::int64_t kMatvecRows = 4;
// f32 bytes of one thread's converted weight tile: small enough to stay in the core's own cache
// while BLAS reads it, large enough that BLAS does not repack the inputs too often.
constexpr std::int64_t kTileBytes = std::int64_t(1) << 20;
// Weight rows of a tile come in multiples of this, the width of BLAS's kernels; each BLAS call
// repacks all input rows, so a tile has at least kTileMinRows to spread that cost over.
constexpr std::int64_t kTileGrain = 16;
constexpr std::int64_t kTileMinRows = 64;
constexpr std::int64_t kTilesPerThread = 4;

std::int64_t roundUp(std::int64_t value, std::int64_t step)
{
    return (value + step - 1) / step * step;
}
// Output rows per thread-pool chunk in matrix-vector products.
constexpr std::size_t kRowGrain = 16;

Shape outputShape(const Array& x, std::int64_t out)
{
    Shape shape = x.shape();
    shape.back() = out;
    return shape;
}

// The rows of a many-row product are split across the pool: on one thread, these passes would
// leave the other cores idle between products.
constexpr std::size_t kPassElements = 16384;

template <typename RowBody>
void forEachRow(std::int64_t m, std::int64_t width, RowBody&& body)
{
    const auto grain = static_cast<std::size_t>(std::max<std::int64_t>(1, static_cast<std::int64_t>(kPassElements) / width));
    ThreadPool::shared().parallelFor(static_cast<std::size_t>(m), grain, [&](std::size_t b, std::size_t e) {
        for (auto row = static_cast<std::int64_t>(b); row < static_cast<std::int64_t>(e); ++row)
            body(row);
    });
}

void addBias(Array& y, const std::optional<Array>& bias, std::int64_t out)
{
    if (!bias)
        return;
    if (bias->size() != static_cast<std::size_t>(out))
        fail("bias width does not match the output");
    const Array b = bias->astype(Dtype::f32);
    float* data = y.mutableData<float>();
    const float* bs = b.data<float>();
    const auto rows = out == 0 ? 0 : static_cast<std::int64_t>(y.size()) / out;
    forEachRow(rows, out, [&](std::int64_t row) {
        float* yr = data + row * out;
        for (std::int64_t i = 0; i < out; ++i)
            yr[i] += bs[i];
    });
}

// The output, left unset where BLAS will write every element.
Array productOutput(const Array& x, std::int64_t m, std::int64_t in, std::int64_t out)
{
    return m > kMatvecRows && in > 0 && out > 0 ? Array::empty(outputShape(x, out), Dtype::f32)
                                      : Array::zeros(outputShape(x, out), Dtype::f32);
}

// Splits output rows [0, out) across the pool: body(rowBegin, rowEnd).
template <typename Body>
void forRowRanges(std::int64_t out, Body&& body)
{
    ThreadPool::shared().parallelFor(static_cast<std::size_t>(out), kRowGrain, [&](std::size_t b, std::size_t e) {
        body(static_cast<std::int64_t>(b), static_cast<std::int64_t>(e));
    });
}

// Input rows quantised for the integer kernels, in storage each thread keeps between calls.
struct QuantizedInputs {
    std::vector<std::int16_t> codes;
    std::vector<float> scales;
    std::vector<float> sums;

    void fill(const kernels::QuantizedWeight& w, const float* x, std::int64_t m)
    {
        const auto groups = static_cast<std::size_t>(w.groupsPerRow());
        codes.resize(static_cast<std::size_t>(m * w.in));
        scales.resize(static_cast<std::size_t>(m) * groups);
        sums.resize(static_cast<std::size_t>(m) * groups);
        for (std::int64_t row = 0; row < m; ++row)
            kernels::quantize_input(w.bits, w.groupSize, x + row * w.in, w.in, codes.data() + row * w.in,
                                    scales.data() + static_cast<std::size_t>(row) * groups,
                                    sums.data() + static_cast<std::size_t>(row) * groups);
    }
    [[nodiscard]] kernels::QuantizedInput row(const kernels::QuantizedWeight& w, std::int64_t r) const
    {
        const auto groups = static_cast<std::size_t>(w.groupsPerRow());
        return {codes.data() + r * w.in, scales.data() + static_cast<std::size_t>(r) * groups,
                sums.data() + static_cast<std::size_t>(r) * groups};
    }
};

// Runs a tiled product: each pool thread takes a block of weight rows, and tile by tile,
// tile(rowBegin, rowEnd, buffer) writes them as f32 in the order the (possibly permuted) inputs
// expect, then one single-threaded BLAS call multiplies all input rows with the tile. The tile
// stays in the thread's cache for BLAS to read; no thread waits for another between tiles.
template <typename Tile>
void tiledProduct(const float* x, std::int64_t m, std::int64_t in, std::int64_t out, float* y, Tile&& tile)
{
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
            if (r1 == r0)
                continue;
            tile(r0, r1, buffer.data());
            productTransposedHere(x, buffer.data(), y + r0, m, r1 - r0, in, out);
        }
    });
}

} // namespace

kernels::QuantizedWeight kernelView(const QuantizedTensor& w)
{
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

std::int64_t QuantizedTensor::inputWidth() const
{
    return scales.ndim() == 2 ? scales.dim(1) * groupSize : 0;
}

bool isConsistent(const QuantizedTensor& w)
{
    if (!kernels::supportsQuantization(w.bits, w.groupSize))
        return false;
    if (w.weight.dtype() != Dtype::u32 || w.weight.ndim() != 2 || w.scales.ndim() != 2
        || !isFloating(w.scales.dtype()) || w.biases.shape() != w.scales.shape()
        || w.biases.dtype() != w.scales.dtype())
        return false;
    const std::int64_t in = w.inputWidth();
    return w.scales.dim(0) == w.weight.dim(0) && in > 0 && w.weight.dim(1) * 32 == in * w.bits;
}

Array linear(const Array& x, const Array& weight, const std::optional<Array>& bias)
{
    if (weight.ndim() != 2 || !isFloating(weight.dtype()) || x.ndim() < 1 || x.dim(-1) != weight.dim(1))
        fail("linear: shapes or types do not fit");
    const std::int64_t in = weight.dim(1);
    const std::int64_t out = weight.dim(0);
    const std::int64_t m = in == 0 ? 0 : static_cast<std::int64_t>(x.size()) / in;
    const Array xf = x.astype(Dtype::f32);
    Array y = productOutput(x, m, in, out);
    float* yd = y.mutableData<float>();
    const kernels::FloatWeight w{weight.rawData(), weight.dtype(), out, in};
    if (m > 0 && in > 0 && out > 0) {
        if (m <= kMatvecRows) {
            forRowRanges(out, [&](std::int64_t b, std::int64_t e) {
                for (std::int64_t row = 0; row < m; ++row)
                    kernels::matvec_float_f32(w, xf.data<float>() + row * in, yd + row * out, b, e);
            });
        } else if (weight.dtype() == Dtype::f32) {
            const Array aligned = weight.astype(Dtype::f32);
            productTransposed(xf.data<float>(), aligned.data<float>(), yd, m, out, in, out);
        } else {
            tiledProduct(xf.data<float>(), m, in, out, yd, [&](std::int64_t b, std::int64_t e, float* tile) {
                kernels::convert_rows_f32(w, tile, b, e);
            });
        }
    }
    addBias(y, bias, out);
    return y.astype(isFloating(x.dtype()) ? x.dtype() : Dtype::f32);
}

Array quantizedMatmul(const Array& x, const QuantizedTensor& w, const std::optional<Array>& bias)
{
    if (!isConsistent(w) || x.ndim() < 1 || x.dim(-1) != w.inputWidth())
        fail("quantizedMatmul: shapes or format do not fit");
    const std::int64_t in = w.inputWidth();
    const std::int64_t out = w.outputWidth();
    const std::int64_t m = static_cast<std::int64_t>(x.size()) / in;
    const kernels::QuantizedWeight kw = kernelView(w);
    const Array xf = x.astype(Dtype::f32);
    Array y = productOutput(x, m, in, out);
    float* yd = y.mutableData<float>();
    if (m > 0 && m <= kMatvecRows) {
        // Named through a reference: inside the workers' bodies the thread-local name would
        // mean each worker's own, empty storage.
        thread_local QuantizedInputs scratch;
        QuantizedInputs& inputs = scratch;
        inputs.fill(kw, xf.data<float>(), m);
        forRowRanges(out, [&](std::int64_t b, std::int64_t e) {
            for (std::int64_t row = 0; row < m; ++row)
                kernels::matvec_q_f32(kw, inputs.row(kw, row), yd + row * out, b, e);
        });
    } else if (m > 0) {
        // Inputs permuted once, so that the tiles need no shuffles.
        Array permuted = Array::empty({m, in}, Dtype::f32);
        float* xp = permuted.mutableData<float>();
        forEachRow(m, in, [&](std::int64_t row) {
            kernels::permute_input_f32(w.bits, w.groupSize, xf.data<float>() + row * in, in, xp + row * in);
        });
        tiledProduct(xp, m, in, out, yd, [&](std::int64_t b, std::int64_t e, float* tile) {
            kernels::dequantize_rows_permuted_f32(kw, tile, b, e);
        });
    }
    addBias(y, bias, out);
    return y.astype(isFloating(x.dtype()) ? x.dtype() : Dtype::f32);
}

Array quantizedRows(const QuantizedTensor& w, const Array& ids)
{
    if (!isConsistent(w))
        fail("quantizedRows: inconsistent quantized table");
    const auto indices = ids.toInts();
    const std::int64_t in = w.inputWidth();
    Shape shape = ids.shape();
    shape.push_back(in);
    Array rows = Array::empty(shape, Dtype::f32);
    const kernels::QuantizedWeight kw = kernelView(w);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::int64_t id = indices[i];
        if (id < 0 || id >= w.outputWidth())
            fail("quantizedRows: id out of range");
        kernels::dequantize_rows_f32(kw, rows.mutableData<float>() + static_cast<std::int64_t>(i) * in, id, id + 1);
    }
    return rows.astype(w.scales.dtype());
}

Array takeRows(const Array& table, const Array& ids)
{
    if (table.ndim() != 2)
        fail("takeRows: the table must have two axes");
    const auto indices = ids.toInts();
    Shape shape = ids.shape();
    shape.push_back(table.dim(1));
    Array rows = Array::empty(shape, table.dtype());
    const std::size_t rowBytes = static_cast<std::size_t>(table.dim(1)) * byteSize(table.dtype());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] < 0 || indices[i] >= table.dim(0))
            fail("takeRows: id out of range");
        std::memcpy(static_cast<unsigned char*>(rows.mutableData()) + i * rowBytes,
                    static_cast<const unsigned char*>(table.rawData()) + static_cast<std::size_t>(indices[i]) * rowBytes,
                    rowBytes);
    }
    return rows;
}

} // namespace quillora::ml
