/*
 * Fills a map of named tensors with random values in the shapes a fixed configuration dictates,
 * then has the model built from that map as if the tensors had been loaded. The decoder's tensors
 * go in first, then the audio tower's convolutions, layers and projections, all drawing from one
 * generator. The result is kept for the life of the process, so benchmarks that ask for the model
 * share one instance and keep their caches outside it.
 */
#pragma once

// A full-size Qwen3-ASR-1.7B with random weights held in memory: 8-bit g64 text decoder, bf16
// audio tower. The speed of every product does not depend on the values, only on the shapes.

#include "ml/qwen3_asr/qwen3_asr_model.h"
#include "synthetic_decoder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace quillora::ml::bench {

// Uniform in ±spread as bf16.
inline Array randomFloats(Shape shape, float spread, Words& words) {
    Array values = Array::empty(std::move(shape), Dtype::bf16);
    auto* out = values.mutableData<BFloat16>();
    // Dropping 8 bits of a 32-bit word leaves 24, which a float holds exactly. Divided by 2^23
    // they span 0 to just under 2, and the subtraction centres them: the word 0x80000000 becomes
    // 8388608 / 8388608 - 1 = 0.
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = toBFloat16(spread * (static_cast<float>(words() >> 8) / 8388608.0f - 1.0f));
    return values;
}

inline void addFloatLinear(std::map<std::string, Array>& tensors, const std::string& path, std::int64_t out,
                           std::int64_t in, bool biased, Words& words) {
    // A uniform value in ±1.7/sqrt(in) has a variance of about 1/in, so a sum over in inputs keeps
    // roughly their scale through the layers. For 1024 inputs the spread is 1.7 / 32, about 0.053.
    tensors.emplace(path + ".weight", randomFloats({out, in}, 1.7f / static_cast<float>(std::sqrt(in)), words));
    if (biased) tensors.emplace(path + ".bias", randomFloats({out}, 0.02f, words));
}

inline Qwen3AsrConfig fullSizeConfig() {
    Qwen3AsrConfig config;
    config.audio = {.melBins = 128,
                    .dModel = 1024,
                    .layerCount = 24,
                    .headCount = 16,
                    .ffnDim = 4096,
                    .downsampleHiddenSize = 480,
                    .outputDim = 2048,
                    .nWindow = 50,
                    .nWindowInfer = 800};
    auto& text = config.text;
    text.hiddenSize = 2048;
    text.intermediateSize = 6144;
    text.layerCount = 28;
    text.headCount = 16;
    text.kvHeadCount = 8;
    text.headDim = 128;
    text.vocabularySize = 151936;
    text.ropeTheta = 1e6;
    text.quantization.defaults = {64, 8};
    return config;
}

// Built once per process (a few seconds).
inline std::shared_ptr<Qwen3AsrModel> fullSizeModel() {
    // A function-local static is initialised once even if threads race to the first call; later
    // calls only copy the pointer.
    static const std::shared_ptr<Qwen3AsrModel> model = [] {
        const Qwen3AsrConfig config = fullSizeConfig();
        const auto& text = config.text;
        const auto& audio = config.audio;
        Words words;
        std::map<std::string, Array> tensors;
        addDecoderTensors(tensors, text, words);

        const std::string a = "audio_tower.";
        const std::int64_t channels = audio.downsampleHiddenSize;
        const std::int64_t d = audio.dModel;
        for (int i = 0; i < 3; ++i) {
            const std::int64_t in = i == 0 ? 1 : channels;
            const std::string conv = a + "conv2d" + std::to_string(i + 1);
            // The fan-in of a 3x3 kernel is 9 * in, which gives a spread of about 0.57 for the
            // single input channel of the first convolution and 0.026 for the 480 of the others.
            tensors.emplace(conv + ".weight", randomFloats({channels, 3, 3, in}, 1.7f / std::sqrt(9.0f * in), words));
            tensors.emplace(conv + ".bias", randomFloats({channels}, 0.02f, words));
        }
        // The input width is 480 * 16 = 7680. The 16 is written out here, so changing melBins in
        // the configuration does not change it.
        addFloatLinear(tensors, a + "conv_out", d, channels * 16, false, words);
        const auto norm = [&](const std::string& path) {
            // Unit scale and zero bias leave the normalised values as they are.
            tensors.emplace(path + ".weight", Array::full({d}, 1.0f, Dtype::bf16));
            tensors.emplace(path + ".bias", Array::zeros({d}, Dtype::bf16));
        };
        for (int i = 0; i < audio.layerCount; ++i) {
            const std::string p = a + "layers." + std::to_string(i) + ".";
            for (const char* name : {"q_proj", "k_proj", "v_proj", "out_proj"})
                addFloatLinear(tensors, p + "self_attn." + name, d, d, true, words);
            norm(p + "self_attn_layer_norm");
            addFloatLinear(tensors, p + "fc1", audio.ffnDim, d, true, words);
            addFloatLinear(tensors, p + "fc2", d, audio.ffnDim, true, words);
            norm(p + "final_layer_norm");
        }
        norm(a + "ln_post");
        addFloatLinear(tensors, a + "proj1", d, d, true, words);
        addFloatLinear(tensors, a + "proj2", audio.outputDim, d, true, words);

        auto built = Qwen3AsrModel::fromTensors(tensors, config);
        // The names and shapes above have to suit fromTensors. A benchmark has nothing to measure
        // without a model, so a failed build ends the process.
        if (!built) std::abort();
        return *built;
    }();
    return model;
}

}  // namespace quillora::ml::bench
