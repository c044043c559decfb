// The matrix-vector kernel over k input rows at once against k one-row calls, on one core and a
// weight that stays in the core's cache (its compute ceiling), as a checking pass over a guess of
// k tokens meets it once the weights are read.
//
// Counters: one_row_steps (the k-row call's time in one-row calls), over_one_by_one (its time
// over that of k one-row calls), GMACps (the k-row call's multiply-adds per second).

#include "ml/kernels/batched.h"
#include "ml/kernels/kernels.h"
#include "ml/linear.h"
#include "ml/quantization.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace quillora::ml {
namespace {

using Clock = std::chrono::steady_clock;

struct Inputs {
    std::vector<std::int16_t> codes;
    std::vector<float> steps;
    std::vector<float> sums;
    std::vector<kernels::QuantizedInput> rows;
};

Inputs quantizedInputs(const kernels::QuantizedWeight& w, std::int64_t count) {
    std::mt19937 generator(3);
    std::normal_distribution<float> normal;
    std::vector<float> x(static_cast<std::size_t>(count * w.in));
    for (float& value : x) value = normal(generator);
    const std::int64_t groups = w.groupsPerRow();
    Inputs inputs;
    inputs.codes.resize(x.size());
    inputs.steps.resize(static_cast<std::size_t>(count * groups));
    inputs.sums.resize(inputs.steps.size());
    for (std::int64_t j = 0; j < count; ++j) {
        kernels::quantize_input(w.bits, w.groupSize, x.data() + j * w.in, w.in, inputs.codes.data() + j * w.in,
                                inputs.steps.data() + j * groups, inputs.sums.data() + j * groups);
        inputs.rows.push_back(
            {inputs.codes.data() + j * w.in, inputs.steps.data() + j * groups, inputs.sums.data() + j * groups});
    }
    return inputs;
}

// The calling thread's own CPU time: on a shared machine, time spent descheduled is not the kernel's.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The fastest of many short runs: on a shared machine the other loads only ever add time.
template <typename Body>
double secondsPerCall(Body&& body) {
    std::int64_t calls = 1;
    for (;;) {
        const auto start = Clock::now();
        for (std::int64_t i = 0; i < calls; ++i) body();
        if (std::chrono::duration<double>(Clock::now() - start).count() > 0.005) break;
        calls *= 2;
    }
    double fastest = 1e30;
    for (int run = 0; run < 40; ++run) {
        const double start = threadSeconds();
        for (std::int64_t i = 0; i < calls; ++i) body();
        fastest = std::min(fastest, threadSeconds() - start);
    }
    return fastest / static_cast<double>(calls);
}

// Args: input rows k, bits.
void BM_QuantizedRowsOneCore(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const int bits = static_cast<int>(state.range(1));
    const std::int64_t out = 256;
    const std::int64_t in = 2048;
    std::mt19937 generator(5);
    std::normal_distribution<float> normal;
    std::vector<float> values(static_cast<std::size_t>(out * in));
    for (float& value : values) value = normal(generator);
    const QuantizedTensor q = quantize(Array::fromFloats(values, {out, in}), 64, bits);
    const kernels::QuantizedWeight w = kernelView(q);
    const Inputs inputs = quantizedInputs(w, count);
    std::vector<float> y(static_cast<std::size_t>(count * out));

    double batched = 0.0;
    for (auto _ : state)
        batched = secondsPerCall([&] {
            kernels::matvec_q_rows_f32(w, inputs.rows.data(), count, y.data(), out, 0, out);
            benchmark::DoNotOptimize(y.data());
        });
    const double one = secondsPerCall([&] {
        kernels::matvec_q_f32(w, inputs.rows[0], y.data(), 0, out);
        benchmark::DoNotOptimize(y.data());
    });
    state.counters["one_row_steps"] = batched / one;
    state.counters["over_one_by_one"] = batched / (one * static_cast<double>(count));
    state.counters["GMACps"] = static_cast<double>(count * out * in) / batched * 1e-9;
}

// Args: input rows k; bf16 weights.
void BM_FloatRowsOneCore(benchmark::State& state) {
    const std::int64_t count = state.range(0);
    const std::int64_t out = 128;
    const std::int64_t in = 2048;
    std::vector<float> values(static_cast<std::size_t>(out * in), 0.01f);
    const Array weight = Array::fromFloats(values, {out, in}, Dtype::bf16);
    const kernels::FloatWeight w{weight.rawData(), weight.dtype(), out, in};
    const std::vector<float> x(static_cast<std::size_t>(count * in), 0.5f);
    std::vector<float> y(static_cast<std::size_t>(count * out));

    double batched = 0.0;
    for (auto _ : state)
        batched = secondsPerCall([&] {
            kernels::matvec_float_rows_f32(w, x.data(), in, count, y.data(), out, 0, out);
            benchmark::DoNotOptimize(y.data());
        });
    const double one = secondsPerCall([&] {
        kernels::matvec_float_f32(w, x.data(), y.data(), 0, out);
        benchmark::DoNotOptimize(y.data());
    });
    state.counters["one_row_steps"] = batched / one;
    state.counters["over_one_by_one"] = batched / (one * static_cast<double>(count));
}

}  // namespace
}  // namespace quillora::ml

BENCHMARK(quillora::ml::BM_QuantizedRowsOneCore)
    ->ArgsProduct({{1, 2, 4, 8, 16, 21}, {4, 8}})
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(quillora::ml::BM_FloatRowsOneCore)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
