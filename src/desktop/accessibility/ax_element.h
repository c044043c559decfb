#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

#include <cstdint>

namespace quillora {

// Error codes of the accessibility layer, as its callers compare them.
using AXError = std::int32_t;
namespace AXErrorCode {
inline constexpr AXError success = 0;
inline constexpr AXError failure = -25200;
inline constexpr AXError invalidUIElement = -25202;
inline constexpr AXError cannotComplete = -25204;
inline constexpr AXError attributeUnsupported = -25205;
inline constexpr AXError apiDisabled = -25211;
inline constexpr AXError noValue = -25212;
}  // namespace AXErrorCode

// One accessible object of another application: its connection on the accessibility bus and its
// object path. The system-wide element has no service. `timeout` is the messaging time-out of
// every call made through this handle, in seconds; children inherit it.
struct AXElement {
    QString service;
    QString path;
    float timeout = 0.3f;

    static inline const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

    [[nodiscard]] static AXElement systemWide() { return {{}, QStringLiteral("system-wide")}; }
    [[nodiscard]] bool isSystemWide() const { return service.isEmpty(); }
    [[nodiscard]] bool isApplication() const { return path == rootPath; }
    [[nodiscard]] bool isNull() const { return path.isEmpty(); }

    // The same object, whatever the time-outs.
    friend bool operator==(const AXElement& a, const AXElement& b) {
        return a.service == b.service && a.path == b.path;
    }
};

inline size_t qHash(const AXElement& element, size_t seed = 0) {
    return qHashMulti(seed, element.service, element.path);
}

}  // namespace quillora

Q_DECLARE_METATYPE(quillora::AXElement)
