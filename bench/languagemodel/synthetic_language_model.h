#pragma once

// A full-size Qwen3-4B-shaped 4-bit decoder with random weights held in memory, and the real Qwen3
// tokenizer with the instruct model's chat template.

#include "../ml/synthetic_decoder.h"
#include "ml/decoder/qwen3_model.h"
#include "ml/tokenizer.h"
#include "tiny_model.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace quillora {

inline std::shared_ptr<ml::Qwen3Model> fullSizeModel() {
    static const std::shared_ptr<ml::Qwen3Model> model = [] {
        ml::Qwen3Config config;
        config.hiddenSize = 2560;
        config.intermediateSize = 9728;
        config.layerCount = 36;
        config.headCount = 32;
        config.kvHeadCount = 8;
        config.headDim = 128;
        config.vocabularySize = 151936;
        config.ropeTheta = 5e6;
        config.quantization.defaults = {64, 4};
        ml::bench::Words words;
        std::map<std::string, ml::Array> tensors;
        ml::bench::addDecoderTensors(tensors, config, words);
        auto built = ml::Qwen3Model::fromTensors(tensors, config);
        if (!built) std::abort();
        return *built;
    }();
    return model;
}

// The real Qwen3 tokenizer with the instruct model's template (no empty think block).
inline const Tokenizer& instructTokenizer(const QString& folder) {
    static const Tokenizer tokenizer = [&] {
        const std::filesystem::path path = folder.toStdString();
        if (!ml::test::writeTinyModel(path)) std::abort();
        std::ifstream in(path / "tokenizer_config.json");
        auto config = nlohmann::json::parse(in);
        std::string source = config["chat_template"];
        const std::string branch =
            "    {%- if enable_thinking is defined and enable_thinking is false %}\n"
            "        {{- '<think>\\n\\n</think>\\n\\n' }}\n"
            "    {%- endif %}\n";
        if (const auto at = source.find(branch); at != std::string::npos) source.erase(at, branch.size());
        config["chat_template"] = source;
        std::ofstream(path / "tokenizer_config.json") << config.dump();
        auto loaded = Tokenizer::load(path);
        if (!loaded) std::abort();
        return *loaded;
    }();
    return tokenizer;
}

}  // namespace quillora
