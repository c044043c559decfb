// Linear-layer kernels against this machine's memory bandwidth, measured in the same run.
// Figures: GBps (weight bytes read per second), bandwidth_ratio (GBps over the measured
// bandwidth), GFLOPs for the prefill products, peak_ratio (GFLOPs over the f32 multiply-add peak
// measured in the same run).

#include "compute_peak.h"
#include "memory_bandwidth.h"
#include "ml/buffer_pool.h"
#include "ml/kernels/kernels.h"
#include "ml/linear.h"
#include "ml/thread_pool.h"

#include <benchmark/benchmark.h>
#include <hwy/targets.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace quillora::ml {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kStreamingBytes = std::size_t(1) << 30;  // weights cycled per streaming benchmark

double bandwidth() { return bench::memoryBandwidthGBps(); }

// A weight of random codes, scales and biases in bf16 (filling is fast; the values do not matter
// for speed).
QuantizedTensor randomWeight(std::int64_t out, std::int64_t in, int bits, std::uint64_t seed) {
    QuantizedTensor w;
    w.bits = bits;
    w.groupSize = 64;
    w.weight = Array::empty({out, in * bits / 32}, Dtype::u32);
    w.scales = Array::empty({out, in / 64}, Dtype::bf16);
    w.biases = Array::empty({out, in / 64}, Dtype::bf16);
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto* words = w.weight.mutableData<std::uint32_t>();
    for (std::size_t i = 0; i < w.weight.size(); ++i) words[i] = static_cast<std::uint32_t>(next());
    auto* scales = w.scales.mutableData<std::uint16_t>();
    auto* biases = w.biases.mutableData<std::uint16_t>();
    for (std::size_t i = 0; i < w.scales.size(); ++i) {
        scales[i] = toBFloat16(0.001f * static_cast<float>(next() % 100 + 1)).bits;
        biases[i] = toBFloat16(-0.05f).bits;
    }
    return w;
}

std::size_t weightBytes(const QuantizedTensor& w) { return w.weight.nbytes() + w.scales.nbytes() + w.biases.nbytes(); }

void report(benchmark::State& state, double bytes, double seconds, double flops = 0.0) {
    const double gbps = bytes / seconds / 1e9;
    state.counters["GBps"] = gbps;
    state.counters["bandwidth_ratio"] = gbps / bandwidth();
    if (flops > 0.0) state.counters["GFLOPs"] = flops / seconds / 1e9;
}

// Holds the products to their AVX2 kernels while it lives, where the CPU has AVX-512 too, so that
// one machine gives the figures of both.
class Avx2Only {
public:
    explicit Avx2Only(bool on) : m_on(on) {
        if (!m_on) return;
        kernels::use_avx2_float_products_for_test(true);
        hwy::SetSupportedTargetsForTest(HWY_AVX2);
    }
    ~Avx2Only() {
        if (!m_on) return;
        kernels::use_avx2_float_products_for_test(false);
        hwy::SetSupportedTargetsForTest(0);
    }
    Avx2Only(const Avx2Only&) = delete;
    Avx2Only& operator=(const Avx2Only&) = delete;

    [[nodiscard]] bench::PeakVectors vectors() const {
        return m_on ? bench::PeakVectors::avx2 : bench::PeakVectors::widest;
    }

private:
    bool m_on;
};

void BM_MemoryBandwidth(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(bandwidth());
    state.counters["GBps"] = bandwidth();
    state.counters["bandwidth_ratio"] = 1.0;
}

// One decode step's access pattern: every product reads a matrix no cache holds.
void BM_QuantizedMatvecStreaming(benchmark::State& state) {
    const auto out = state.range(0);
    const auto in = state.range(1);
    const int bits = static_cast<int>(state.range(2));
    const std::size_t one = weightBytes(randomWeight(1, in, bits, 0)) * static_cast<std::size_t>(out);
    const std::size_t count = (kStreamingBytes + one - 1) / one;
    std::vector<QuantizedTensor> weights;
    for (std::size_t i = 0; i < count; ++i) weights.push_back(randomWeight(out, in, bits, i + 1));
    const Array x = Array::full({1, in}, 0.5f);
    std::size_t next = 0;
    double bytes = 0.0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const Array y = quantizedMatmul(x, weights[next]);
        benchmark::DoNotOptimize(y.rawData());
        bytes += static_cast<double>(weightBytes(weights[next]));
        next = (next + 1) % weights.size();
    }
    report(state, bytes, std::chrono::duration<double>(Clock::now() - start).count());
    weights.clear();
    BufferPool::shared().clearCache();
}

// One weight product after product, as peers publish figures for.
void BM_QuantizedMatvecResident(benchmark::State& state) {
    const auto out = state.range(0);
    const auto in = state.range(1);
    const int bits = static_cast<int>(state.range(2));
    const QuantizedTensor w = randomWeight(out, in, bits, 7);
    const Array x = Array::full({1, in}, 0.5f);
    double bytes = 0.0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const Array y = quantizedMatmul(x, w);
        benchmark::DoNotOptimize(y.rawData());
        bytes += static_cast<double>(weightBytes(w));
    }
    report(state, bytes, std::chrono::duration<double>(Clock::now() - start).count());
}

// The kernel alone on one core, on a weight that stays in the core's cache: its compute ceiling.
void BM_QuantizedKernelOneCore(benchmark::State& state) {
    const auto out = state.range(0);
    const auto in = state.range(1);
    const int bits = static_cast<int>(state.range(2));
    const QuantizedTensor w = randomWeight(out, in, bits, 5);
    const kernels::QuantizedWeight k = kernelView(w);
    const std::vector<float> x(static_cast<std::size_t>(in), 0.5f);
    std::vector<std::int16_t> codes(x.size());
    std::vector<float> steps(static_cast<std::size_t>(in / w.groupSize));
    std::vector<float> sums(steps.size());
    kernels::quantize_input(bits, w.groupSize, x.data(), in, codes.data(), steps.data(), sums.data());
    const kernels::QuantizedInput input{codes.data(), steps.data(), sums.data()};
    std::vector<float> y(static_cast<std::size_t>(out));
    double bytes = 0.0;
    const auto start = Clock::now();
    for (auto _ : state) {
        kernels::matvec_q_f32(k, input, y.data(), 0, out);
        benchmark::DoNotOptimize(y.data());
        bytes += static_cast<double>(weightBytes(w));
    }
    report(state, bytes, std::chrono::duration<double>(Clock::now() - start).count());
}

// The packed f32 many-row kernel alone on one core: 512 input rows against 256 weight rows, the
// packing of both sides included; peak_ratio is over one core's peak, and avx2 holds the kernel to
// AVX2.
void BM_FloatProductOneCore(benchmark::State& state) {
    if (!kernels::has_float_products()) {
        state.SkipWithError("neither AVX-512 nor AVX2");
        return;
    }
    const std::int64_t tokens = 512;
    const auto out = state.range(0);
    const auto in = state.range(1);
    const Avx2Only avx2(state.range(2) != 0);
    const std::vector<float> x(static_cast<std::size_t>(tokens * in), 0.5f);
    const std::vector<float> w(static_cast<std::size_t>(out * in), 0.25f);
    std::vector<float> packedInputs(kernels::packed_inputs_floats(tokens, in));
    std::vector<float> packed(kernels::packed_weights_floats(out, in));
    std::vector<float> y(static_cast<std::size_t>(tokens * out));
    const std::int64_t blocks = (tokens + kernels::kPackedInputRows - 1) / kernels::kPackedInputRows;
    double flops = 0.0;
    const auto start = Clock::now();
    for (auto _ : state) {
        kernels::pack_inputs_f32(x.data(), tokens, in, 0, blocks, packedInputs.data());
        kernels::pack_weight_rows_f32(w.data(), out, in, packed.data());
        kernels::product_packed_f32(packedInputs.data(), tokens, packed.data(), out, in, y.data(), out, false);
        benchmark::DoNotOptimize(y.data());
        flops += 2.0 * static_cast<double>(tokens * in * out);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    report(state, static_cast<double>(w.size() * 4) * static_cast<double>(state.iterations()), seconds, flops);
    const double peak = bench::measureFloatPeakGflops(avx2.vectors(), true);
    state.counters["peak_GFLOPs"] = peak;
    state.counters["peak_ratio"] = flops / seconds * 1e-9 / peak;
}

// A 512-token prefill through one layer: quantized (bits > 0) or f32 weights.
void BM_PrefillMatmul(benchmark::State& state) {
    const std::int64_t tokens = 512;
    const auto out = state.range(0);
    const auto in = state.range(1);
    const int bits = static_cast<int>(state.range(2));
    const Array x = Array::full({tokens, in}, 0.25f);
    std::optional<QuantizedTensor> quantized;
    Array plain;
    if (bits > 0) {
        quantized = randomWeight(out, in, bits, 3);
    } else {
        plain = Array::empty({out, in}, Dtype::f32);
        std::fill_n(plain.mutableData<float>(), plain.size(), 0.01f);
    }
    const double bytesPerProduct =
        quantized ? static_cast<double>(weightBytes(*quantized)) : static_cast<double>(plain.nbytes());
    double bytes = 0.0;
    double flops = 0.0;
    const auto start = Clock::now();
    for (auto _ : state) {
        const Array y = quantized ? quantizedMatmul(x, *quantized) : linear(x, plain);
        benchmark::DoNotOptimize(y.rawData());
        bytes += bytesPerProduct;
        flops += 2.0 * static_cast<double>(tokens * in * out);
    }
    report(state, bytes, std::chrono::duration<double>(Clock::now() - start).count(), flops);
}

// The many-row products a release computes after the key comes up, for `rows` new rows: the
// unfinished window's audio encoder layers (plain bf16 weights with biases: q, k, v, out, fc1,
// fc2) and its projector, and the speech decoder's prefill of the audio tokens and the prompt's
// end (8-bit: q, k, v, o, gate, up, down). Several copies of each layer are taken in turn, so
// that the weights come from memory as in a release. Figures: each part's GFLOPs and peak_ratio,
// release_ms (24 encoder layers, the projector and 28 decoder layers at the measured rates), and
// limit_ms, the release's products' own limit on this machine: their FLOPs over the measured
// peak plus their weight bytes over the measured bandwidth. avx2 holds every kernel, and the peak,
// to AVX2.
void BM_ReleaseProducts(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const Avx2Only avx2(state.range(1) != 0);
    constexpr int kEncoderLayers = 24;
    constexpr int kDecoderLayers = 28;
    constexpr int kEncoderCopies = 4;  // 100 MB of bf16 weights, beyond the last-level cache
    constexpr int kDecoderCopies = 3;  // 150 MB of 8-bit weights
    struct Plain {
        Array weight;
        Array bias;
    };
    const auto plain = [](std::int64_t out, std::int64_t in) {
        Plain p{Array::empty({out, in}, Dtype::bf16), Array::full({out}, 0.01f)};
        auto* bits = p.weight.mutableData<std::uint16_t>();
        for (std::size_t i = 0; i < p.weight.size(); ++i)
            bits[i] = toBFloat16(0.001f * static_cast<float>(i % 97) - 0.05f).bits;
        return p;
    };
    const std::int64_t encoderShapes[][2] = {{1024, 1024}, {1024, 1024}, {1024, 1024},
                                             {1024, 1024}, {4096, 1024}, {1024, 4096}};
    const std::int64_t projectorShapes[][2] = {{1024, 1024}, {2048, 1024}};
    const std::int64_t decoderShapes[][2] = {{2048, 2048}, {1024, 2048}, {1024, 2048}, {2048, 2048},
                                             {6144, 2048}, {6144, 2048}, {2048, 6144}};
    std::vector<std::vector<Plain>> encoder(kEncoderCopies);
    for (auto& layer : encoder)
        for (const auto& shape : encoderShapes) layer.push_back(plain(shape[0], shape[1]));
    std::vector<Plain> projector;
    for (const auto& shape : projectorShapes) projector.push_back(plain(shape[0], shape[1]));
    std::vector<std::vector<QuantizedTensor>> decoder(kDecoderCopies);
    std::uint64_t seed = 11;
    for (auto& layer : decoder)
        for (const auto& shape : decoderShapes) layer.push_back(randomWeight(shape[0], shape[1], 8, seed++));

    double encoderFlops = 0.0, projectorFlops = 0.0, decoderFlops = 0.0;
    double encoderBytes = 0.0, projectorBytes = 0.0, decoderBytes = 0.0;
    for (const auto& shape : encoderShapes) {
        encoderFlops += 2.0 * static_cast<double>(rows * shape[0] * shape[1]);
        encoderBytes += static_cast<double>(shape[0] * shape[1] * 2 + shape[0] * 4);
    }
    for (const auto& shape : projectorShapes) {
        projectorFlops += 2.0 * static_cast<double>(rows * shape[0] * shape[1]);
        projectorBytes += static_cast<double>(shape[0] * shape[1] * 2 + shape[0] * 4);
    }
    for (const auto& shape : decoderShapes) decoderFlops += 2.0 * static_cast<double>(rows * shape[0] * shape[1]);
    for (const auto& w : decoder[0]) decoderBytes += static_cast<double>(weightBytes(w));

    const auto inputs = [&](std::int64_t in) { return Array::full({rows, in}, 0.25f); };
    const Array x1024 = inputs(1024), x2048 = inputs(2048), x4096 = inputs(4096), x6144 = inputs(6144);
    const auto input = [&](std::int64_t in) -> const Array& {
        return in == 1024 ? x1024 : in == 2048 ? x2048 : in == 4096 ? x4096 : x6144;
    };
    const auto timed = [](auto&& body) {
        const auto start = Clock::now();
        body();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double encoderSeconds = 0.0, projectorSeconds = 0.0, decoderSeconds = 0.0;
    std::int64_t encoderRuns = 0, decoderRuns = 0, projectorRuns = 0;
    // Each layer's products as its forward pass calls them: q, k and v together, the output
    // projections added into the residual, gate and up gated together.
    const auto weightOf = [](const Plain& p) { return LinearWeight{std::nullopt, p.weight, p.bias}; };
    Array encoderResidual = inputs(1024);
    Array decoderResidual = inputs(2048);
    for (auto _ : state) {
        for (const auto& layer : encoder) {
            encoderSeconds += timed([&] {
                const LinearWeight qkv[] = {weightOf(layer[0]), weightOf(layer[1]), weightOf(layer[2])};
                benchmark::DoNotOptimize(linearProducts(x1024, qkv));
                addProduct(encoderResidual, x1024, weightOf(layer[3]));
                benchmark::DoNotOptimize(linear(x1024, layer[4].weight, layer[4].bias));
                addProduct(encoderResidual, x4096, weightOf(layer[5]));
            });
            ++encoderRuns;
        }
        projectorSeconds += timed([&] {
            for (const Plain& w : projector) benchmark::DoNotOptimize(linear(input(w.weight.dim(1)), w.weight, w.bias));
        });
        ++projectorRuns;
        for (const auto& layer : decoder) {
            decoderSeconds += timed([&] {
                const auto weight = [&](std::size_t i) { return LinearWeight{layer[i], Array(), std::nullopt}; };
                const LinearWeight qkv[] = {weight(0), weight(1), weight(2)};
                benchmark::DoNotOptimize(linearProducts(x2048, qkv));
                addProduct(decoderResidual, x2048, weight(3));
                benchmark::DoNotOptimize(gatedProduct(x2048, weight(4), weight(5)));
                addProduct(decoderResidual, x6144, weight(6));
            });
            ++decoderRuns;
        }
    }
    const double peak = bench::measureFloatPeakGflops(avx2.vectors());
    (void)bench::measureMemoryBandwidthGBps();
    const double encoderLayer = encoderSeconds / static_cast<double>(encoderRuns);
    const double projectorPass = projectorSeconds / static_cast<double>(projectorRuns);
    const double decoderLayer = decoderSeconds / static_cast<double>(decoderRuns);
    const double releaseSeconds = kEncoderLayers * encoderLayer + projectorPass + kDecoderLayers * decoderLayer;
    const double releaseFlops = kEncoderLayers * encoderFlops + projectorFlops + kDecoderLayers * decoderFlops;
    const double releaseBytes = kEncoderLayers * encoderBytes + projectorBytes + kDecoderLayers * decoderBytes;
    state.counters["peak_GFLOPs"] = peak;
    state.counters["bandwidth_GBps"] = bandwidth();
    state.counters["encoder_GFLOPs"] = encoderFlops / encoderLayer * 1e-9;
    state.counters["encoder_peak_ratio"] = encoderFlops / encoderLayer * 1e-9 / peak;
    state.counters["projector_GFLOPs"] = projectorFlops / projectorPass * 1e-9;
    state.counters["decoder_GFLOPs"] = decoderFlops / decoderLayer * 1e-9;
    state.counters["decoder_peak_ratio"] = decoderFlops / decoderLayer * 1e-9 / peak;
    state.counters["GFLOPs"] = releaseFlops / releaseSeconds * 1e-9;
    state.counters["peak_ratio"] = releaseFlops / releaseSeconds * 1e-9 / peak;
    state.counters["release_ms"] = releaseSeconds * 1e3;
    state.counters["limit_ms"] = (releaseFlops / (peak * 1e9) + releaseBytes / (bandwidth() * 1e9)) * 1e3;
}

BENCHMARK(BM_MemoryBandwidth)->Iterations(1);
BENCHMARK(BM_QuantizedMatvecStreaming)
    ->ArgNames({"out", "in", "bits"})
    ->Args({2048, 6144, 8})
    ->Args({2048, 6144, 4})
    ->Args({2560, 9728, 8})
    ->Args({2560, 9728, 4})
    ->MinTime(0.5)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
// The language model's products at 4 bits and the speech decoder's at 8, resident as in peers'
// product benchmarks, besides the 8B-sized shape peers publish.
// One input row quantised for the integer kernels, as every matrix-vector pass of a decode step
// does on the calling thread while the pool waits.
void BM_QuantizeInput(benchmark::State& state) {
    const auto in = state.range(0);
    const int bits = static_cast<int>(state.range(1));
    constexpr int kGroup = 64;
    std::vector<float> x(static_cast<std::size_t>(in));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<float>(i) * 0.37f);
    std::vector<std::int16_t> codes(x.size());
    std::vector<float> steps(x.size() / kGroup);
    std::vector<float> sums(steps.size());
    for (auto _ : state) {
        kernels::quantize_input(bits, kGroup, x.data(), in, codes.data(), steps.data(), sums.data());
        benchmark::DoNotOptimize(sums.data());
    }
}

BENCHMARK(BM_QuantizedMatvecResident)
    ->ArgNames({"out", "in", "bits"})
    ->Args({4096, 14336, 8})
    ->Args({4096, 14336, 4})
    ->Args({6144, 2560, 4})
    ->Args({9728, 2560, 4})
    ->Args({2560, 9728, 4})
    ->Args({6144, 2048, 8})
    ->Args({2048, 6144, 8})
    ->MinTime(0.3)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuantizedKernelOneCore)
    ->ArgNames({"out", "in", "bits"})
    ->Args({256, 2048, 8})
    ->Args({256, 2048, 4})
    ->MinTime(0.3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuantizeInput)
    ->ArgNames({"in", "bits"})
    ->Args({2560, 4})
    ->Args({9728, 4})
    ->Args({2048, 8})
    ->MinTime(0.3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloatProductOneCore)
    ->ArgNames({"out", "in", "avx2"})
    ->Args({256, 2560, 0})
    ->Args({256, 2560, 1})
    ->MinTime(0.3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseProducts)
    ->ArgNames({"rows", "avx2"})
    ->Args({65, 0})
    ->Args({65, 1})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrefillMatmul)
    ->ArgNames({"out", "in", "bits"})
    ->Args({9728, 2560, 0})
    ->Args({9728, 2560, 8})
    ->Args({9728, 2560, 4})
    ->Args({2560, 9728, 4})
    ->Args({6144, 2560, 4})
    ->Args({6144, 2048, 8})
    ->Args({2048, 6144, 8})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillora::ml

BENCHMARK_MAIN();
