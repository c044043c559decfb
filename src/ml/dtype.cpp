#include "ml/dtype.h"

#include <cstring>

namespace quillora::ml {

std::string_view dtypeName(Dtype type) {
    switch (type) {
    case Dtype::f32: return "F32";
    case Dtype::f16: return "F16";
    case Dtype::bf16: return "BF16";
    case Dtype::u32: return "U32";
    case Dtype::i32: return "I32";
    }
    return "?";
}

std::optional<Dtype> dtypeFromName(std::string_view name) {
    for (auto type : {Dtype::f32, Dtype::f16, Dtype::bf16, Dtype::u32, Dtype::i32})
        if (dtypeName(type) == name) return type;
    return std::nullopt;
}

float toFloat(Float16 value) {
    const std::uint32_t sign = static_cast<std::uint32_t>(value.bits & 0x8000u) << 16;
    const std::uint32_t exponent = (value.bits >> 10) & 0x1fu;
    const std::uint32_t mantissa = value.bits & 0x3ffu;
    if (exponent == 0) {
        // Zero or subnormal: mantissa · 2^-24, exact in f32.
        const float magnitude = static_cast<float>(mantissa) * 0x1p-24f;
        return sign ? -magnitude : magnitude;
    }
    if (exponent == 0x1f) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

Float16 toFloat16(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t magnitude = bits & 0x7fffffffu;
    if (magnitude > 0x7f800000u) return {static_cast<std::uint16_t>(sign | 0x7e00u)};
    if (magnitude >= 0x477ff000u)  // rounds to or above 65520: infinity
        return {static_cast<std::uint16_t>(sign | 0x7c00u)};
    if (magnitude < 0x38800000u) {
        // Subnormal half: scale so the integer rounding does the work (ties to even).
        const float scaled = std::bit_cast<float>(magnitude) * 0x1p24f;
        const auto rounded = static_cast<std::uint32_t>(__builtin_nearbyintf(scaled));
        return {static_cast<std::uint16_t>(sign | rounded)};
    }
    std::uint32_t half = magnitude - (112u << 23);
    half += 0xfffu + ((half >> 13) & 1u);
    return {static_cast<std::uint16_t>(sign | (half >> 13))};
}

float loadFloat(const void* data, Dtype type, std::size_t index) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    switch (type) {
    case Dtype::f32: {
        float value;
        std::memcpy(&value, bytes + index * 4, 4);
        return value;
    }
    case Dtype::f16: {
        Float16 value;
        std::memcpy(&value.bits, bytes + index * 2, 2);
        return toFloat(value);
    }
    case Dtype::bf16: {
        BFloat16 value;
        std::memcpy(&value.bits, bytes + index * 2, 2);
        return toFloat(value);
    }
    case Dtype::u32: {
        std::uint32_t value;
        std::memcpy(&value, bytes + index * 4, 4);
        return static_cast<float>(value);
    }
    case Dtype::i32: {
        std::int32_t value;
        std::memcpy(&value, bytes + index * 4, 4);
        return static_cast<float>(value);
    }
    }
    return 0.0f;
}

void storeFloat(void* data, Dtype type, std::size_t index, float value) {
    auto* bytes = static_cast<unsigned char*>(data);
    switch (type) {
    case Dtype::f32: std::memcpy(bytes + index * 4, &value, 4); return;
    case Dtype::f16: {
        const auto half = toFloat16(value);
        std::memcpy(bytes + index * 2, &half.bits, 2);
        return;
    }
    case Dtype::bf16: {
        const auto half = toBFloat16(value);
        std::memcpy(bytes + index * 2, &half.bits, 2);
        return;
    }
    case Dtype::u32: {
        const auto word = static_cast<std::uint32_t>(value);
        std::memcpy(bytes + index * 4, &word, 4);
        return;
    }
    case Dtype::i32: {
        const auto word = static_cast<std::int32_t>(value);
        std::memcpy(bytes + index * 4, &word, 4);
        return;
    }
    }
}

}  // namespace quillora::ml
