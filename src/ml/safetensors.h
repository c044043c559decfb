#pragma once

#include "ml/array.h"
#include "ml/tensor_error.h"

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quillora::ml {

// The tensors of one safetensors file, mapped read-only; the arrays share the mapping.
struct SafetensorsFile {
    std::map<std::string, Array> tensors;
    std::map<std::string, std::string> metadata;
};

// Maps the file and checks every header field before any tensor is touched: the header length, its
// JSON, each dtype, shape and offset pair, that sizes match shapes and that the spans tile the data.
std::expected<SafetensorsFile, TensorError> loadSafetensors(const std::filesystem::path& path);

// Writes tensors in the given order, unpadded as MLX does; for model files written by tools and tests.
std::expected<void, TensorError> saveSafetensors(const std::filesystem::path& path,
                                                 const std::vector<std::pair<std::string, Array>>& tensors,
                                                 const std::map<std::string, std::string>& metadata = {});

}  // namespace quillora::ml
