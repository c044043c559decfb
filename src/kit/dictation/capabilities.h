#pragma once

#include "kit/dictation/grants.h"

#include <optional>

namespace quillora {

// The two system permissions the application depends on.
struct Permissions {
    bool microphone = false;
    bool accessibility = false;

    friend bool operator==(const Permissions&, const Permissions&) = default;
};

// Whether a feature can run now, or the one reason the user should fix first.
class Availability {
public:
    class Reason {
    public:
        enum class Kind { needsAccessibility, needsMicrophone, notAllowed, notRegistered };

        [[nodiscard]] static Reason needsAccessibility() { return Reason(Kind::needsAccessibility); }
        [[nodiscard]] static Reason needsMicrophone() { return Reason(Kind::needsMicrophone); }
        [[nodiscard]] static Reason notAllowed(Grant grant) { return Reason(Kind::notAllowed, grant); }
        [[nodiscard]] static Reason notRegistered() { return Reason(Kind::notRegistered); }

        [[nodiscard]] Kind kind() const { return m_kind; }
        // The grant the user has not allowed, for `notAllowed`.
        [[nodiscard]] std::optional<Grant> grant() const { return m_grant; }

        friend bool operator==(const Reason&, const Reason&) = default;

    private:
        explicit Reason(Kind kind, std::optional<Grant> grant = std::nullopt) : m_kind(kind), m_grant(grant) {}
        Kind m_kind;
        std::optional<Grant> m_grant;
    };

    [[nodiscard]] static Availability available() { return Availability(std::nullopt); }
    [[nodiscard]] static Availability unavailable(Reason reason) { return Availability(reason); }

    [[nodiscard]] bool isAvailable() const { return !m_reason; }
    [[nodiscard]] const std::optional<Reason>& reason() const { return m_reason; }

    friend bool operator==(const Availability&, const Availability&) = default;

private:
    explicit Availability(std::optional<Reason> reason) : m_reason(reason) {}
    std::optional<Reason> m_reason;
};

// One snapshot of what the application may do right now.
struct Capabilities {
    Permissions permissions;
    Grants grants;
    bool shortcutNeedsAccessibility = false;
    bool shortcutRegistered = false;

    [[nodiscard]] Availability recording() const;
    [[nodiscard]] Availability shortcut() const;
    [[nodiscard]] Availability paste() const;
    [[nodiscard]] Availability projectDetection() const { return availability(Requirements::projectDetection); }
    [[nodiscard]] Availability nearbyText() const { return availability(Requirements::nearbyText); }
    // A missing grant is reported before missing Accessibility, the earliest grant first.
    [[nodiscard]] Availability availability(const Requirements& requirements) const;

    // Grants compare by their effective values.
    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

}  // namespace quillora
