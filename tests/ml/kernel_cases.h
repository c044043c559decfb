#pragma once

#include "ml/dtype.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quillora::ml::test {

// A weight the matrix-vector kernels take: quantized with `bits` in groups of `groupSize` and
// scales of `type`, or, with bits 0, plain in `type`; rows × in.
struct KernelCase {
    int bits;
    int groupSize;
    Dtype type;
    std::int64_t rows;
    std::int64_t in;
};

inline std::string kernelCaseName(const testing::TestParamInfo<KernelCase>& info) {
    const auto& c = info.param;
    return (c.bits == 0 ? std::string("plain") : "b" + std::to_string(c.bits) + "_g" + std::to_string(c.groupSize)) +
           "_" + std::string(dtypeName(c.type)) + "_" + std::to_string(c.rows) + "x" + std::to_string(c.in);
}

}  // namespace quillora::ml::test
