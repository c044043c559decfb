/*
 * Implements tensors as a shared block of memory plus a byte offset, a shape and an element type.
 * Reshaping, indexing and slicing build a new array over the same block, while creation and
 * conversion to another type take a fresh one through `empty`. A block from the buffer pool goes
 * back when the last array using it is gone; a view instead holds its owner alive and refuses
 * writes. A broken precondition ends the process through `fail`, so callers get no error to
 * handle.
 */
#include "ml/array.h"

#include "ml/buffer_pool.h"

#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quillora::ml {

namespace {

// Being noreturn, it lets the code after a check rely on the condition, and unlike an assert it
// stays active in release builds.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "quillora: array error: %s\n", what);
    std::abort();
}

}  // namespace

struct Array::Storage {
    void* data = nullptr;
    std::size_t bytes = 0;
    std::shared_ptr<const void> owner;  // set for views; then `data` is not ours

    Storage() = default;
    // A second copy would release the same block twice, so arrays share one storage through a
    // shared_ptr.
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() {
        if (!owner) BufferPool::shared().release(data, bytes);
    }
};

// The product of the extents: {2, 3, 4} gives 24, any zero extent gives 0, and the empty shape of
// a scalar gives 1. The sign is checked before the cast, which would turn -1 into a huge count.
std::size_t elementCount(const Shape& shape) {
    std::size_t count = 1;
    for (auto extent : shape) {
        if (extent < 0) fail("negative extent");
        count *= static_cast<std::size_t>(extent);
    }
    return count;
}

// Goes through `empty` so that a default array also has a storage object for `rawData` to read.
Array::Array() : Array(empty({0}, Dtype::f32)) {}

// Checks nothing: callers must pass an offset and shape that stay inside the storage.
Array::Array(std::shared_ptr<Storage> storage, std::size_t offset, Shape shape, Dtype type)
    : m_storage(std::move(storage)), m_offset(offset), m_shape(std::move(shape)), m_dtype(type) {}

Array Array::empty(Shape shape, Dtype type) {
    auto storage = std::make_shared<Storage>();
    storage->bytes = elementCount(shape) * byteSize(type);
    storage->data = BufferPool::shared().allocate(storage->bytes);
    return Array(std::move(storage), 0, std::move(shape), type);
}

Array Array::zeros(Shape shape, Dtype type) {
    auto array = empty(std::move(shape), type);
    std::memset(array.mutableData(), 0, array.nbytes());
    return array;
}

// The value is a float even for integer types, so whole numbers beyond 2^24 may already be
// rounded.
Array Array::full(Shape shape, float value, Dtype type) {
    auto array = empty(std::move(shape), type);
    void* data = array.mutableData();
    for (std::size_t i = 0; i < array.size(); ++i) storeFloat(data, type, i, value);
    return array;
}

Array Array::fromFloats(std::span<const float> values, Shape shape, Dtype type) {
    if (elementCount(shape) != values.size() || !isFloating(type))
        fail("fromFloats: shape or type does not fit the values");
    auto array = empty(std::move(shape), type);
    void* data = array.mutableData();
    for (std::size_t i = 0; i < values.size(); ++i) storeFloat(data, type, i, values[i]);
    return array;
}

Array Array::fromInts(std::span<const std::int32_t> values, Shape shape) {
    if (elementCount(shape) != values.size()) fail("fromInts: shape does not fit the values");
    auto array = empty(std::move(shape), Dtype::i32);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(array.mutableData(), values.data(), values.size_bytes());
    return array;
}

Array Array::fromWords(std::span<const std::uint32_t> values, Shape shape) {
    if (elementCount(shape) != values.size()) fail("fromWords: shape does not fit the values");
    auto array = empty(std::move(shape), Dtype::u32);
    if (!values.empty()) std::memcpy(array.mutableData(), values.data(), values.size_bytes());
    return array;
}

Array Array::fromTokens(std::span<const std::int32_t> tokens) {
    return fromInts(tokens, {static_cast<std::int64_t>(tokens.size())});
}

Array Array::scalar(float value, Dtype type) { return full({}, value, type); }

// `owner` must not be null: it is what marks the storage as borrowed, and without it the
// destructor would release `data` to the pool. The const_cast only fits the shared field, as
// `mutableData` refuses views.
Array Array::view(std::shared_ptr<const void> owner, const void* data, Shape shape, Dtype type) {
    auto storage = std::make_shared<Storage>();
    storage->data = const_cast<void*>(data);
    storage->bytes = elementCount(shape) * byteSize(type);
    storage->owner = std::move(owner);
    return Array(std::move(storage), 0, std::move(shape), type);
}

// For shape {2, 5, 8}, axis -1 becomes 2 and gives 8. A scalar has no valid axis.
std::int64_t Array::dim(int axis) const {
    const int n = ndim();
    if (axis < 0) axis += n;
    if (axis < 0 || axis >= n) fail("axis out of range");
    return m_shape[static_cast<std::size_t>(axis)];
}

std::size_t Array::size() const { return elementCount(m_shape); }

const void* Array::rawData() const { return static_cast<const unsigned char*>(m_storage->data) + m_offset; }

// Elements are shared, so a write through this pointer shows in every copy, slice and reshape of
// the array. Take `copy()` first for a private block.
void* Array::mutableData() {
    if (m_storage->owner) fail("a view of a file is read-only");
    return static_cast<unsigned char*>(m_storage->data) + m_offset;
}

bool Array::isView() const { return static_cast<bool>(m_storage->owner); }

// Elements are contiguous and row-major, so only the count has to match: {2, 6} can become {3, 4}
// without moving anything.
Array Array::reshape(Shape shape) const {
    if (elementCount(shape) != size()) fail("reshape changes the element count");
    return Array(m_storage, m_offset, std::move(shape), m_dtype);
}

Array Array::expandDims(int axis) const {
    const int n = ndim();
    // There is one more place to insert an axis than there are axes. For {4, 5}, -1 becomes 2 and
    // gives {4, 5, 1}.
    if (axis < 0) axis += n + 1;
    if (axis < 0 || axis > n) fail("expandDims: axis out of range");
    Shape shape = m_shape;
    shape.insert(shape.begin() + axis, 1);
    return reshape(std::move(shape));
}

Array Array::operator[](std::int64_t index) const {
    if (ndim() == 0) fail("indexing a scalar");
    const std::int64_t extent = m_shape.front();
    if (index < 0) index += extent;
    if (index < 0 || index >= extent) fail("index out of range");
    Shape rest(m_shape.begin() + 1, m_shape.end());
    // The stride is the byte size of one sub-array. With f32 and shape {3, 4} it is 16, so index
    // -1 becomes 2 and moves the offset by 32.
    const std::size_t stride = elementCount(rest) * byteSize(m_dtype);
    return Array(m_storage, m_offset + static_cast<std::size_t>(index) * stride, std::move(rest), m_dtype);
}

Array Array::at(std::initializer_list<std::int64_t> indices) const {
    Array result = *this;
    // Each step removes the leading axis, so more indices than axes ends in `fail`.
    for (auto index : indices) result = result[index];
    return result;
}

Array Array::slice(std::int64_t begin, std::int64_t end) const {
    // Negative bounds are refused here, unlike in `operator[]`. Equal bounds are allowed and give
    // an array with no elements.
    if (ndim() == 0 || begin < 0 || end < begin || end > m_shape.front()) fail("slice out of range");
    Shape shape = m_shape;
    shape.front() = end - begin;
    const std::size_t stride = elementCount(Shape(m_shape.begin() + 1, m_shape.end())) * byteSize(m_dtype);
    return Array(m_storage, m_offset + static_cast<std::size_t>(begin) * stride, std::move(shape), m_dtype);
}

Array Array::astype(Dtype type) const {
    // Same type: the elements as they are, copied only when a file view left them unaligned, so
    // that callers may read them through typed pointers.
    if (type == m_dtype) return reinterpret_cast<std::uintptr_t>(rawData()) % byteSize(m_dtype) == 0 ? *this : copy();
    Array result = empty(m_shape, type);
    const void* source = rawData();
    void* target = result.mutableData();
    const std::size_t count = size();
    if (type == Dtype::i32 || type == Dtype::u32) {
        for (std::size_t i = 0; i < count; ++i) {
            // Between integer types the four bytes are copied as they are, since a float would
            // turn 16777217 into 16777216. An i32 of -1 thus becomes 4294967295 as u32. memcpy
            // also copes with an unaligned source.
            if (m_dtype == Dtype::i32 || m_dtype == Dtype::u32) {
                std::memcpy(static_cast<unsigned char*>(target) + i * 4,
                            static_cast<const unsigned char*>(source) + i * 4, 4);
            } else {
                storeFloat(target, type, i, loadFloat(source, m_dtype, i));
            }
        }
        return result;
    }
    for (std::size_t i = 0; i < count; ++i) storeFloat(target, type, i, loadFloat(source, m_dtype, i));
    return result;
}

Array Array::copy() const {
    Array result = empty(m_shape, m_dtype);
    // Copies only the elements this array covers, not the whole storage. The result has its own
    // pool block, so the copy of a view is writable and no longer needs the view's owner.
    if (nbytes() > 0) std::memcpy(result.mutableData(), rawData(), nbytes());
    return result;
}

template <>
float Array::item<float>() const {
    if (size() != 1) fail("item of an array that does not hold one element");
    return loadFloat(rawData(), m_dtype, 0);
}

template <>
std::int32_t Array::item<std::int32_t>() const {
    if (size() != 1) fail("item of an array that does not hold one element");
    // Integers skip the float path to stay exact. A u32 above 2147483647 comes out negative here,
    // and the unsigned `item` casts it back to its first value.
    if (m_dtype == Dtype::i32 || m_dtype == Dtype::u32) {
        std::int32_t value;
        std::memcpy(&value, rawData(), 4);
        return value;
    }
    // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<std::int32_t>(loadFloat(rawData(), m_dtype, 0));
}

template <>
std::uint32_t Array::item<std::uint32_t>() const {
    return static_cast<std::uint32_t>(item<std::int32_t>());
}

std::vector<float> Array::toFloats() const {
    std::vector<float> values(size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = loadFloat(rawData(), m_dtype, i);
    return values;
}

std::vector<std::int32_t> Array::toInts() const {
    // Integer arrays keep their exact bits through `astype`, so large token ids survive.
    const Array ints = astype(Dtype::i32);
    std::vector<std::int32_t> values(ints.size());
    if (!values.empty()) std::memcpy(values.data(), ints.rawData(), values.size() * sizeof(std::int32_t));
    return values;
}

void Array::eval() const {
    // Pool arrays need no reading from a file, and an empty view has no last byte to touch below.
    if (!isView() || nbytes() == 0) return;
    // Touch one byte per page so the first product does not wait on the disk.
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto* bytes = static_cast<const volatile unsigned char*>(rawData());
    unsigned char sink = 0;
    // The volatile pointer keeps the compiler from dropping reads whose result is unused.
    for (std::size_t i = 0; i < nbytes(); i += page) sink ^= bytes[i];
    // The steps count from the first element, which need not start a page. With 4096-byte pages,
    // 200 bytes starting 4000 into a page get one read in the loop, yet end on the next page.
    sink ^= bytes[nbytes() - 1];
    (void)sink;
}

void eval(std::span<const Array> arrays) {
    for (const auto& array : arrays) array.eval();
}

void synchronize() {}

}  // namespace quillora::ml
