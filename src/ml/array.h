#pragma once

#include "ml/dtype.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace quillora::ml {

using Shape = std::vector<std::int64_t>;

// A contiguous, row-major tensor. Copies share the same elements; operations return new arrays.
// Work runs when called, so evaluation and stream synchronisation are barriers with nothing to wait for.
class Array {
public:
    // An empty f32 array of shape [0].
    Array();

    // Uninitialised elements from the buffer pool.
    static Array empty(Shape shape, Dtype type);
    static Array zeros(Shape shape, Dtype type);
    static Array full(Shape shape, float value, Dtype type = Dtype::f32);
    static Array fromFloats(std::span<const float> values, Shape shape, Dtype type = Dtype::f32);
    static Array fromInts(std::span<const std::int32_t> values, Shape shape);
    static Array fromWords(std::span<const std::uint32_t> values, Shape shape);
    // A one-dimensional i32 array of token ids.
    static Array fromTokens(std::span<const std::int32_t> tokens);
    static Array scalar(float value, Dtype type = Dtype::f32);
    // Elements that live elsewhere (a mapped file), kept alive by `owner`; read-only.
    static Array view(std::shared_ptr<const void> owner, const void* data, Shape shape, Dtype type);

    [[nodiscard]] Dtype dtype() const { return m_dtype; }
    [[nodiscard]] const Shape& shape() const { return m_shape; }
    [[nodiscard]] int ndim() const { return static_cast<int>(m_shape.size()); }
    // Length of an axis; negative axes count from the end.
    [[nodiscard]] std::int64_t dim(int axis) const;
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t nbytes() const { return size() * byteSize(m_dtype); }

    // Raw elements; may be unaligned for views of a file.
    [[nodiscard]] const void* rawData() const;
    // Writable elements; only for arrays this process allocated (never for views).
    [[nodiscard]] void* mutableData();
    template <typename T>
    [[nodiscard]] const T* data() const {
        return static_cast<const T*>(rawData());
    }
    template <typename T>
    [[nodiscard]] T* mutableData() {
        return static_cast<T*>(mutableData());
    }
    [[nodiscard]] bool isView() const;

    // The same elements with another shape of equal size.
    [[nodiscard]] Array reshape(Shape shape) const;
    // A new axis of length 1 at `axis` (0 adds a leading axis).
    [[nodiscard]] Array expandDims(int axis = 0) const;
    // The sub-array at `index` of the first axis (negative counts from the end); shares elements.
    [[nodiscard]] Array operator[](std::int64_t index) const;
    // Indexes the leading axes in turn: logits.at({0, -1}) is the last row of the first batch.
    [[nodiscard]] Array at(std::initializer_list<std::int64_t> indices) const;
    // A contiguous range [begin, end) of the first axis; shares elements.
    [[nodiscard]] Array slice(std::int64_t begin, std::int64_t end) const;

    [[nodiscard]] Array astype(Dtype type) const;
    // An independent copy of the elements.
    [[nodiscard]] Array copy() const;
    // The one element, converted (the array must hold exactly one).
    template <typename T>
    [[nodiscard]] T item() const;
    // All elements as f32 or i32, in order.
    [[nodiscard]] std::vector<float> toFloats() const;
    [[nodiscard]] std::vector<std::int32_t> toInts() const;

    // Makes the elements resident: reads every page of a file view once.
    void eval() const;

private:
    struct Storage;
    Array(std::shared_ptr<Storage> storage, std::size_t offset, Shape shape, Dtype type);

    std::shared_ptr<Storage> m_storage;
    std::size_t m_offset = 0;  // bytes
    Shape m_shape;
    Dtype m_dtype = Dtype::f32;
};

template <>
float Array::item<float>() const;
template <>
std::int32_t Array::item<std::int32_t>() const;
template <>
std::uint32_t Array::item<std::uint32_t>() const;

std::size_t elementCount(const Shape& shape);

// Evaluation of a list of arrays (synchronous here) and the barrier after queued work.
void eval(std::span<const Array> arrays);
void synchronize();

}  // namespace quillora::ml
