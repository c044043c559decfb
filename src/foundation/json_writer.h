#pragma once

#include <QString>

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

namespace quillora {

// An ordered JSON value for the system's fixed text forms. Objects keep the order in which keys
// were added; the writer sorts them only when asked. Float32 is its own kind so it is written in
// the shortest text that reads back as the same 32-bit float.
class JsonValue {
public:
    struct Float32 {
        float value;
    };
    using Array = std::vector<JsonValue>;
    using Object = std::vector<std::pair<QString, JsonValue>>;

    JsonValue() : m_value(nullptr) {}
    JsonValue(std::nullptr_t) : m_value(nullptr) {}
    JsonValue(bool v) : m_value(v) {}
    JsonValue(int v) : m_value(std::int64_t(v)) {}
    JsonValue(long v) : m_value(std::int64_t(v)) {}
    JsonValue(long long v) : m_value(std::int64_t(v)) {}
    JsonValue(unsigned v) : m_value(std::int64_t(v)) {}
    JsonValue(unsigned long v) : m_value(std::uint64_t(v)) {}
    JsonValue(unsigned long long v) : m_value(std::uint64_t(v)) {}
    JsonValue(double v) : m_value(v) {}
    JsonValue(Float32 v) : m_value(v) {}
    JsonValue(const char* v) : m_value(QString::fromUtf8(v)) {}
    JsonValue(QString v) : m_value(std::move(v)) {}
    JsonValue(Array v) : m_value(std::move(v)) {}
    JsonValue(Object v) : m_value(std::move(v)) {}

    static JsonValue float32(float v) { return JsonValue(Float32{v}); }
    static JsonValue object() { return JsonValue(Object{}); }
    static JsonValue array() { return JsonValue(Array{}); }

    // Appends to an object (keeps order; a repeated key replaces the earlier value in place).
    JsonValue& insert(const QString& key, JsonValue value);
    // Appends to an array.
    JsonValue& append(JsonValue value);

    using Storage =
        std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, Float32, QString, Array, Object>;
    [[nodiscard]] const Storage& storage() const { return m_value; }

private:
    Storage m_value;
};

struct JsonWriteOptions {
    enum class KeyOrder { insertion, sorted };
    KeyOrder keyOrder = KeyOrder::insertion;
    // Writes "/" as "\/", as some stored forms require.
    bool escapeSlashes = false;
    // Two-space indentation with " : " between key and value; compact otherwise.
    bool pretty = false;
};

// Writes compact (or pretty) JSON in UTF-8. Doubles and floats use their shortest round-trip
// form ("0.1", "1e-07"); integral doubles print without a fraction ("3"). Non-finite numbers,
// which JSON cannot hold, are written as null.
[[nodiscard]] QByteArray writeJson(const JsonValue& value, const JsonWriteOptions& options = {});

// Shortest round-trip text of a number, as the writer prints it.
[[nodiscard]] QByteArray shortestNumberText(double value);
[[nodiscard]] QByteArray shortestNumberText(float value);

}  // namespace quillora
