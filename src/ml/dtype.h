#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillora::ml {

// Element types an Array can hold.
enum class Dtype : std::uint8_t { f32, f16, bf16, u32, i32 };

constexpr std::size_t byteSize(Dtype type) {
    switch (type) {
    case Dtype::f16:
    case Dtype::bf16: return 2;
    case Dtype::f32:
    case Dtype::u32:
    case Dtype::i32: return 4;
    }
    return 0;
}

constexpr bool isFloating(Dtype type) { return type == Dtype::f32 || type == Dtype::f16 || type == Dtype::bf16; }

// The safetensors spelling ("F32", "BF16", ...).
std::string_view dtypeName(Dtype type);
std::optional<Dtype> dtypeFromName(std::string_view name);

// Storage words of the two 16-bit floats; arithmetic always happens in f32.
struct Float16 {
    std::uint16_t bits = 0;
};
struct BFloat16 {
    std::uint16_t bits = 0;
};

inline float toFloat(BFloat16 value) { return std::bit_cast<float>(static_cast<std::uint32_t>(value.bits) << 16); }

inline BFloat16 toBFloat16(float value) {
    auto bits = std::bit_cast<std::uint32_t>(value);
    if ((bits & 0x7fffffffu) > 0x7f800000u)  // NaN stays a quiet NaN, never rounds to infinity
        return {static_cast<std::uint16_t>((bits >> 16) | 0x40u)};
    bits += 0x7fffu + ((bits >> 16) & 1u);  // round half to even
    return {static_cast<std::uint16_t>(bits >> 16)};
}

float toFloat(Float16 value);
Float16 toFloat16(float value);

// Reads element `index` of a float buffer of type `type` (possibly unaligned).
float loadFloat(const void* data, Dtype type, std::size_t index);
void storeFloat(void* data, Dtype type, std::size_t index, float value);

}  // namespace quillora::ml
