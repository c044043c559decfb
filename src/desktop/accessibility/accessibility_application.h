#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <optional>

namespace quillora {

struct X11Application;

// A running application's identity. The launch date tells a relaunched application, or a reused
// process id, from the one seen before.
struct AccessibilityApplication {
    qint32 pid = 0;
    std::optional<QDateTime> launchDate;
    QString bundleID;

    AccessibilityApplication() = default;
    AccessibilityApplication(qint32 pid, std::optional<QDateTime> launchDate, QString bundleID)
        : pid(pid), launchDate(std::move(launchDate)), bundleID(std::move(bundleID)) {}
    // From the workspace's running application: "unknown" when it has no identifier.
    explicit AccessibilityApplication(const X11Application& application);

    // Launch date as seconds since 1970 for log lines, 0 when unknown.
    [[nodiscard]] double launchSeconds() const {
        return launchDate ? double(launchDate->toMSecsSinceEpoch()) / 1000.0 : 0.0;
    }

    friend bool operator==(const AccessibilityApplication& a, const AccessibilityApplication& b) {
        return a.pid == b.pid && a.launchDate == b.launchDate && a.bundleID == b.bundleID;
    }
};

inline size_t qHash(const AccessibilityApplication& app, size_t seed = 0) {
    return qHashMulti(seed, app.pid, app.launchDate.has_value(),
                      app.launchDate ? app.launchDate->toMSecsSinceEpoch() : 0, app.bundleID);
}

}  // namespace quillora
