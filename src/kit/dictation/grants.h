#pragma once

#include "foundation/settings_catalogue.h"

#include <QString>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace quillora {

class Defaults;

// One consent of the user, in the order of the privacy settings and of every check.
enum class Grant {
    detectFromWindow,
    readNearbyText,
    readConversations,
    rememberSituations,
    rereadAfterPaste,
    learnFromEdits,
    languageModel,
    keepLanguageModelLoaded,
    modelResolver,
};

inline constexpr std::array<Grant, 9> allGrants{
    Grant::detectFromWindow,   Grant::readNearbyText,          Grant::readConversations,
    Grant::rememberSituations, Grant::rereadAfterPaste,        Grant::learnFromEdits,
    Grant::languageModel,      Grant::keepLanguageModelLoaded, Grant::modelResolver,
};

[[nodiscard]] QString rawValue(Grant grant);
[[nodiscard]] std::optional<Grant> grantFromRaw(const QString& raw);

// A set of grants as a bit mask.
class GrantSet {
public:
    constexpr GrantSet() = default;
    constexpr GrantSet(std::initializer_list<Grant> grants) {
        for (auto g : grants) insert(g);
    }

    [[nodiscard]] constexpr bool contains(Grant g) const { return (m_bits & bit(g)) != 0; }
    constexpr void insert(Grant g) { m_bits |= bit(g); }
    constexpr void erase(Grant g) { m_bits &= static_cast<std::uint16_t>(~bit(g)); }
    [[nodiscard]] constexpr bool empty() const { return m_bits == 0; }

    friend constexpr bool operator==(GrantSet, GrantSet) = default;

private:
    static constexpr std::uint16_t bit(Grant g) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(g)); }
    std::uint16_t m_bits = 0;
};

// What a feature needs: grants, and whether the Accessibility permission too.
struct Requirements {
    GrantSet grants;
    bool accessibility = false;

    static const Requirements projectDetection;
    static const Requirements nearbyText;
    static const Requirements conversations;
    static const Requirements editTracking;
    static const Requirements learning;
    static const Requirements localModel;
    static const Requirements modelResolver;
    static const Requirements nothing;

    friend constexpr bool operator==(const Requirements&, const Requirements&) = default;
};

inline constexpr Requirements Requirements::projectDetection{{Grant::detectFromWindow}, true};
inline constexpr Requirements Requirements::nearbyText{{Grant::readNearbyText}, true};
inline constexpr Requirements Requirements::conversations{{Grant::detectFromWindow, Grant::readConversations}, true};
inline constexpr Requirements Requirements::editTracking{{Grant::rereadAfterPaste, Grant::rememberSituations}, true};
inline constexpr Requirements Requirements::learning{
    {Grant::learnFromEdits, Grant::rereadAfterPaste, Grant::rememberSituations}, false};
inline constexpr Requirements Requirements::localModel{{Grant::languageModel}, false};
inline constexpr Requirements Requirements::modelResolver{{Grant::languageModel, Grant::modelResolver}, false};
inline constexpr Requirements Requirements::nothing{{}, false};

// What turning a grant on is for.
[[nodiscard]] Requirements requirements(Grant grant);

// The user's decisions, stored under "Grants" as a dictionary of raw grant → allowed. A grant that
// is not decided has no entry.
class Grants {
public:
    static inline const QString& key = Settings::Dictation::grants.key;

    Grants() = default;
    // Every grant in the set is allowed and decided.
    explicit Grants(GrantSet allowed) : m_allowed(allowed), m_decided(allowed) {}
    Grants(GrantSet allowed, GrantSet decided) : m_allowed(allowed), m_decided(decided) {}
    // A missing or wrongly shaped value reads as nothing decided.
    explicit Grants(const Defaults& defaults);

    // The effective value: undecided grants are off, except that learning from edits follows
    // rereading after paste until the user decides it.
    [[nodiscard]] bool value(Grant grant) const;
    // Decides the grant.
    void set(Grant grant, bool allowed);
    [[nodiscard]] bool isDecided(Grant grant) const { return m_decided.contains(grant); }
    [[nodiscard]] GrantSet allowed() const { return m_allowed; }
    [[nodiscard]] GrantSet decided() const { return m_decided; }

    void save(Defaults& defaults) const;

    // One-time start-up step that decides the first grants from the keys of earlier versions.
    // Changes nothing once anything is stored under "Grants". `existingInstall` tells whether the
    // data root already held the history store.
    static void settle(Defaults& defaults, bool existingInstall);

    // Compares effective values, not the raw sets.
    friend bool operator==(const Grants& a, const Grants& b);

private:
    GrantSet m_allowed;
    GrantSet m_decided;
};

}  // namespace quillora
