#include "foundation/json_writer.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillora {

JsonValue& JsonValue::insert(const QString& key, JsonValue value) {
    if (!std::holds_alternative<Object>(m_value)) m_value = Object{};
    auto& object = std::get<Object>(m_value);
    for (auto& [existing, slot] : object) {
        if (existing == key) {
            slot = std::move(value);
            return *this;
        }
    }
    object.emplace_back(key, std::move(value));
    return *this;
}

JsonValue& JsonValue::append(JsonValue value) {
    if (!std::holds_alternative<Array>(m_value)) m_value = Array{};
    std::get<Array>(m_value).push_back(std::move(value));
    return *this;
}

namespace {

template <typename T>
QByteArray shortest(T value) {
    if (!std::isfinite(value)) return "null";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, int(result.ptr - buffer));
}

void writeString(QByteArray& out, const QString& text, bool escapeSlashes) {
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '/':
            if (escapeSlashes)
                out += "\\/";
            else
                out += '/';
            break;
        default:
            if (u < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", u);
                out += hex;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

struct Writer {
    const JsonWriteOptions& options;
    QByteArray out;

    void newline(int depth) {
        if (!options.pretty) return;
        out += '\n';
        out += QByteArray(depth * 2, ' ');
    }

    void write(const JsonValue& value, int depth) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>) {
                    out += "null";
                } else if constexpr (std::is_same_v<T, bool>) {
                    out += v ? "true" : "false";
                } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                    out += QByteArray::number(v);
                } else if constexpr (std::is_same_v<T, double>) {
                    out += shortest(v);
                } else if constexpr (std::is_same_v<T, JsonValue::Float32>) {
                    out += shortest(v.value);
                } else if constexpr (std::is_same_v<T, QString>) {
                    writeString(out, v, options.escapeSlashes);
                } else if constexpr (std::is_same_v<T, JsonValue::Array>) {
                    out += '[';
                    for (std::size_t i = 0; i < v.size(); ++i) {
                        if (i) out += ',';
                        newline(depth + 1);
                        write(v[i], depth + 1);
                    }
                    if (!v.empty()) newline(depth);
                    out += ']';
                } else {
                    std::vector<const std::pair<QString, JsonValue>*> members;
                    for (const auto& member : v) members.push_back(&member);
                    if (options.keyOrder == JsonWriteOptions::KeyOrder::sorted) {
                        std::stable_sort(members.begin(), members.end(),
                                         [](auto* a, auto* b) { return a->first < b->first; });
                    }
                    out += '{';
                    for (std::size_t i = 0; i < members.size(); ++i) {
                        if (i) out += ',';
                        newline(depth + 1);
                        writeString(out, members[i]->first, options.escapeSlashes);
                        out += options.pretty ? " : " : ":";
                        write(members[i]->second, depth + 1);
                    }
                    if (!members.empty()) newline(depth);
                    out += '}';
                }
            },
            value.storage());
    }
};

}  // namespace

QByteArray shortestNumberText(double value) { return shortest(value); }
QByteArray shortestNumberText(float value) { return shortest(value); }

QByteArray writeJson(const JsonValue& value, const JsonWriteOptions& options) {
    Writer writer{options, {}};
    writer.write(value, 0);
    return writer.out;
}

}  // namespace quillora
