// Checks our reading of MLX's affine format against an independent NumPy implementation that
// parses the same safetensors file itself.

#include "ml/quantization.h"
#include "ml/safetensors.h"
#include "test_data.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

namespace quillora::ml {
namespace {

// Relative to the reference's value, above 1.
constexpr float kDequantizedDifference = 1e-6f;

constexpr const char* kScript = R"PY(
import json, struct, sys
import numpy as np

source, target = sys.argv[1], sys.argv[2]
with open(source, "rb") as f:
    data = f.read()
n = struct.unpack("<Q", data[:8])[0]
header = json.loads(data[8:8 + n])
base = 8 + n
types = {"U32": np.uint32, "F32": np.float32, "F16": np.float16}

def tensor(name):
    entry = header[name]
    begin, end = entry["data_offsets"]
    raw = data[base + begin:base + end]
    if entry["dtype"] == "BF16":
        bits = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
        return bits.view(np.float32).reshape(entry["shape"])
    return np.frombuffer(raw, dtype=np.dtype(types[entry["dtype"]]).newbyteorder("<")).reshape(entry["shape"])

out = []
for prefix in ("four", "eight"):
    bits = int(header["__metadata__"][prefix + "_bits"])
    group = int(header["__metadata__"][prefix + "_group"])
    words = tensor(prefix + ".weight")
    scales = tensor(prefix + ".scales").astype(np.float32)
    biases = tensor(prefix + ".biases").astype(np.float32)
    per_word = 32 // bits
    shifts = np.arange(per_word, dtype=np.uint32) * bits
    codes = (words[..., None] >> shifts) & np.uint32((1 << bits) - 1)
    codes = codes.reshape(words.shape[0], -1).astype(np.float32)
    s = np.repeat(scales, group, axis=1)
    b = np.repeat(biases, group, axis=1)
    out.append((s * codes + b).astype(np.float32).ravel())
np.concatenate(out).astype("<f4").tofile(target)
)PY";

bool runPython(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv.front(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(NumpyReference, DequantizesTheWrittenFileLikeOurKernels) {
    const auto folder = std::filesystem::temp_directory_path() / ("quillora-numpy-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "weights.safetensors";
    const auto script = folder / "dequantize.py";
    const auto result = folder / "result.f32";
    std::ofstream(script) << kScript;

    const QuantizedTensor four =
        quantize(Array::fromFloats(test::randomFloats(7 * 192, 41), {7, 192}), 64, 4, Dtype::bf16);
    const QuantizedTensor eight =
        quantize(Array::fromFloats(test::randomFloats(5 * 256, 42), {5, 256}), 128, 8, Dtype::f16);
    ASSERT_TRUE(
        saveSafetensors(file,
                        {{"four.weight", four.weight},
                         {"four.scales", four.scales},
                         {"four.biases", four.biases},
                         {"eight.weight", eight.weight},
                         {"eight.scales", eight.scales},
                         {"eight.biases", eight.biases}},
                        {{"four_bits", "4"}, {"four_group", "64"}, {"eight_bits", "8"}, {"eight_group", "128"}}));

    // Debian's interpreter first: python3-numpy belongs to it, not to one earlier on PATH.
    std::string python;
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
        if (runPython({candidate, "-c", "import numpy"})) {
            python = candidate;
            break;
        }
    }
    if (python.empty()) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "python3 with NumPy is not installed";
    }
    ASSERT_TRUE(runPython({python, script.string(), file.string(), result.string()}));

    // Ours, read back from the file (mapped, unaligned data).
    const auto loaded = loadSafetensors(file);
    ASSERT_TRUE(loaded) << describe(loaded.error());
    const auto& t = loaded->tensors;
    std::vector<float> ours =
        dequantize({t.at("four.weight"), t.at("four.scales"), t.at("four.biases"), 64, 4}).toFloats();
    const auto second =
        dequantize({t.at("eight.weight"), t.at("eight.scales"), t.at("eight.biases"), 128, 8}).toFloats();
    ours.insert(ours.end(), second.begin(), second.end());

    std::vector<float> theirs(ours.size());
    std::ifstream in(result, std::ios::binary);
    in.read(reinterpret_cast<char*>(theirs.data()), static_cast<std::streamsize>(theirs.size() * sizeof(float)));
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(theirs.size() * sizeof(float)));
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_NEAR(ours[i], theirs[i], kDequantizedDifference * (1.0f + std::abs(theirs[i]))) << "element " << i;
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillora::ml
