#pragma once

// Random weights of a full-size Qwen3 text decoder held in memory, for speed measurements: the
// speed of every product depends only on the shapes, never on the values.

#include "ml/array.h"
#include "ml/decoder/qwen3_config.h"

#include <cstdint>
#include <map>
#include <string>

namespace quillora::ml::bench {

// xorshift words: far quicker than a normal distribution over billions of elements.
class Words {
public:
    std::uint32_t operator()() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

private:
    std::uint32_t m_state = 2463534242u;
};

// Random codes with small bf16 scales in groups of 64.
inline void addQuantized(std::map<std::string, Array>& tensors, const std::string& path, std::int64_t rows,
                         std::int64_t in, int bits, Words& words) {
    Array codes = Array::empty({rows, in * bits / 32}, Dtype::u32);
    auto* w = codes.mutableData<std::uint32_t>();
    for (std::size_t i = 0; i < codes.size(); ++i) w[i] = words();
    const float scale = bits == 8 ? 0.0005f : 0.01f;
    tensors.emplace(path + ".weight", codes);
    tensors.emplace(path + ".scales", Array::full({rows, in / 64}, scale, Dtype::bf16));
    tensors.emplace(path + ".biases", Array::full({rows, in / 64}, -scale * (1 << (bits - 1)), Dtype::bf16));
}

// The quantized tensors of a tied decoder as the config describes it.
inline void addDecoderTensors(std::map<std::string, Array>& tensors, const Qwen3Config& config, Words& words) {
    const int bits = config.quantization.defaults.bits;
    const std::int64_t hidden = config.hiddenSize;
    const std::int64_t q = config.headCount * config.headDim;
    const std::int64_t kv = config.kvHeadCount * config.headDim;
    addQuantized(tensors, "model.embed_tokens", config.vocabularySize, hidden, bits, words);
    for (int i = 0; i < config.layerCount; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        addQuantized(tensors, p + "self_attn.q_proj", q, hidden, bits, words);
        addQuantized(tensors, p + "self_attn.k_proj", kv, hidden, bits, words);
        addQuantized(tensors, p + "self_attn.v_proj", kv, hidden, bits, words);
        addQuantized(tensors, p + "self_attn.o_proj", hidden, q, bits, words);
        addQuantized(tensors, p + "mlp.gate_proj", config.intermediateSize, hidden, bits, words);
        addQuantized(tensors, p + "mlp.up_proj", config.intermediateSize, hidden, bits, words);
        addQuantized(tensors, p + "mlp.down_proj", hidden, config.intermediateSize, bits, words);
        for (const char* norm : {"input_layernorm", "post_attention_layernorm"})
            tensors.emplace(p + norm + ".weight", Array::full({hidden}, 1.0f, Dtype::bf16));
        for (const char* norm : {"self_attn.q_norm", "self_attn.k_norm"})
            tensors.emplace(p + norm + ".weight", Array::full({config.headDim}, 1.0f, Dtype::bf16));
    }
    tensors.emplace("model.norm.weight", Array::full({hidden}, 1.0f, Dtype::bf16));
}

}  // namespace quillora::ml::bench
