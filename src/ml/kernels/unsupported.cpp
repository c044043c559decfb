#include "ml/kernels/unsupported.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillora::ml::kernels {
namespace {

[[noreturn]] void unsupported(const std::string& message) {
    std::fprintf(stderr, "quillora: %s\n", message.c_str());
    std::abort();
}

}  // namespace

void require_kernel(const QuantizedWeight& w) {
    if (!supportsQuantization(w.bits, w.groupSize) || !isFloating(w.scaleType) || w.in % w.groupSize != 0)
        unsupported("no quantized kernel for " + std::to_string(w.bits) + " bits, group " +
                    std::to_string(w.groupSize) + ", scales " + std::string(dtypeName(w.scaleType)));
}

void require_kernel(const FloatWeight& w) {
    if (!isFloating(w.type)) unsupported("no float kernel for " + std::string(dtypeName(w.type)) + " weights");
}

void require_input_quantization(int bits, int groupSize, std::int64_t in) {
    if (!supportsQuantization(bits, groupSize) || in % groupSize != 0)
        unsupported("no input quantisation for " + std::to_string(bits) + " bits, group " + std::to_string(groupSize));
}

}  // namespace quillora::ml::kernels
