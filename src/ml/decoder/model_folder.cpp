#include "ml/decoder/qwen3_model.h"
#include "ml/safetensors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>

namespace quillora::ml {
namespace {

std::expected<void, TensorError> addFile(const std::filesystem::path& file, std::map<std::string, Array>& tensors) {
    auto loaded = loadSafetensors(file);
    if (!loaded) return std::unexpected(loaded.error());
    for (auto& [name, array] : loaded->tensors) tensors.insert_or_assign(name, std::move(array));
    return {};
}

// Shard names from the index, refusing any that would leave the folder.
std::expected<std::vector<std::string>, TensorError> indexedShards(const std::filesystem::path& index) {
    std::ifstream in(index);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    const auto map = json.is_object() ? json.find("weight_map") : json.end();
    if (json.is_discarded() || !json.is_object() || map == json.end() || !map->is_object())
        return std::unexpected(TensorError{TensorError::Code::damagedFile, index.string() + ": no weight_map"});
    std::set<std::string> shards;
    for (const auto& [tensor, shard] : map->items()) {
        if (!shard.is_string())
            return std::unexpected(TensorError{TensorError::Code::damagedFile, index.string() + ": " + tensor});
        const auto name = shard.get<std::string>();
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return std::unexpected(TensorError{TensorError::Code::damagedFile, index.string() + ": shard " + name});
        shards.insert(name);
    }
    return std::vector<std::string>(shards.begin(), shards.end());
}

}  // namespace

std::expected<std::map<std::string, Array>, TensorError> loadModelTensors(const std::filesystem::path& folder) {
    std::map<std::string, Array> tensors;
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (const auto index = folder / "model.safetensors.index.json"; std::filesystem::exists(index, error)) {
        auto shards = indexedShards(index);
        if (!shards) return std::unexpected(shards.error());
        for (const auto& shard : *shards) files.push_back(folder / shard);
    } else if (std::filesystem::exists(folder / "model.safetensors", error)) {
        files.push_back(folder / "model.safetensors");
    } else {
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().extension() == ".safetensors") files.push_back(entry.path());
        std::ranges::sort(files);
    }
    if (files.empty())
        return std::unexpected(TensorError{TensorError::Code::unreadableFile, folder.string() + ": no weights"});
    for (const auto& file : files)
        if (auto added = addFile(file, tensors); !added) return std::unexpected(added.error());
    return tensors;
}

std::expected<std::shared_ptr<Qwen3Model>, TensorError> loadQwen3Model(const std::filesystem::path& folder) {
    auto config = loadQwen3Config(folder / "config.json");
    if (!config) return std::unexpected(config.error());
    auto tensors = loadModelTensors(folder);
    if (!tensors) return std::unexpected(tensors.error());
    return Qwen3Model::fromTensors(*tensors, std::move(*config));
}

}  // namespace quillora::ml
