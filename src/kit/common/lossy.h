#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QList>

#include <optional>
#include <utility>

namespace quillora {

// Reads one element of a stored list leniently: an element that cannot be decoded becomes an
// empty value instead of failing the whole list. T decodes through `static std::optional<T>
// decoded(const QJsonValue&)`, or through the decoder given.
template <typename T>
struct Lossy {
    std::optional<T> value;

    template <typename Decoder>
    [[nodiscard]] static Lossy decode(const QJsonValue& json, Decoder&& decoder) {
        return Lossy{decoder(json)};
    }
    [[nodiscard]] static Lossy decode(const QJsonValue& json) { return Lossy{T::decoded(json)}; }
};

// The readable elements of an array, in order, in any list with `push_back`.
template <typename T, typename List = QList<T>, typename Decoder>
[[nodiscard]] List decodedLossyList(const QJsonArray& array, Decoder&& decoder) {
    List result;
    for (const auto& element : array)
        if (auto lossy = Lossy<T>::decode(element, decoder); lossy.value) result.push_back(std::move(*lossy.value));
    return result;
}

// The readable elements of a stored array, in order. A value that is not an array fails as a
// whole: leniency protects the elements, not the container.
template <typename T, typename Decoder>
[[nodiscard]] std::optional<QList<T>> decodedLossyList(const QJsonValue& json, Decoder&& decoder) {
    if (!json.isArray()) return std::nullopt;
    return decodedLossyList<T>(json.toArray(), std::forward<Decoder>(decoder));
}

template <typename T>
[[nodiscard]] std::optional<QList<T>> decodedLossyList(const QJsonValue& json) {
    return decodedLossyList<T>(json, [](const QJsonValue& element) { return T::decoded(element); });
}

}  // namespace quillora
