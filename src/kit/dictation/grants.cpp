#include "kit/dictation/grants.h"

#include "foundation/defaults.h"
#include "kit/cleanup/cleanup_strategy.h"

#include <QVariantMap>

namespace quillora {

namespace {

constexpr std::array<const char*, 9> rawGrants{
    "detectFromWindow", "readNearbyText", "readConversations",       "rememberSituations", "rereadAfterPaste",
    "learnFromEdits",   "languageModel",  "keepLanguageModelLoaded", "modelResolver",
};

namespace Stored = Settings::Dictation;

}  // namespace

QString rawValue(Grant grant) { return QString::fromLatin1(rawGrants.at(static_cast<size_t>(grant))); }

std::optional<Grant> grantFromRaw(const QString& raw) {
    for (auto grant : allGrants) {
        if (raw == QLatin1String(rawGrants[static_cast<size_t>(grant)])) return grant;
    }
    return std::nullopt;
}

Requirements requirements(Grant grant) {
    switch (grant) {
    case Grant::detectFromWindow: return Requirements::projectDetection;
    case Grant::readNearbyText: return Requirements::nearbyText;
    case Grant::readConversations: return Requirements::conversations;
    case Grant::rereadAfterPaste: return Requirements::editTracking;
    case Grant::learnFromEdits: return Requirements::learning;
    case Grant::modelResolver: return Requirements::modelResolver;
    case Grant::rememberSituations:
    case Grant::languageModel:
    case Grant::keepLanguageModelLoaded: return Requirements{{grant}, false};
    }
    return Requirements::nothing;
}

Grants::Grants(const Defaults& defaults) {
    const auto stored = defaults.stored(Stored::grants);
    if (!stored) return;
    for (const auto& value : *stored) {
        if (value.typeId() != QMetaType::Bool) return;
    }
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        const auto grant = grantFromRaw(it.key());
        if (grant) set(*grant, it.value().toBool());
    }
}

bool Grants::value(Grant grant) const {
    if (m_decided.contains(grant)) return m_allowed.contains(grant);
    if (grant == Grant::learnFromEdits && m_decided.contains(Grant::rereadAfterPaste)) {
        return m_allowed.contains(Grant::rereadAfterPaste);
    }
    return false;
}

void Grants::set(Grant grant, bool allowed) {
    m_decided.insert(grant);
    if (allowed) {
        m_allowed.insert(grant);
    } else {
        m_allowed.erase(grant);
    }
}

void Grants::save(Defaults& defaults) const {
    QVariantMap stored;
    for (auto grant : allGrants) {
        if (m_decided.contains(grant)) stored.insert(rawValue(grant), m_allowed.contains(grant));
    }
    defaults.write(Stored::grants, stored);
}

void Grants::settle(Defaults& defaults, bool existingInstall) {
    if (defaults.contains(Stored::grants)) return;

    Grants grants;
    grants.set(Grant::detectFromWindow, defaults.read(Stored::legacyDetectsProjects));
    grants.set(Grant::readNearbyText, defaults.stored(Stored::legacyReadsNearbyText).value_or(existingInstall));
    grants.set(Grant::languageModel, CleanupStrategies::stored(defaults) == CleanupStrategy::localModel);
    grants.set(Grant::keepLanguageModelLoaded,
               defaults.stored(Stored::legacyCleanupModelLoading) != QStringLiteral("whenDictating"));
    grants.save(defaults);

    defaults.remove(Stored::legacyDetectsProjects);
    defaults.remove(Stored::legacyReadsNearbyText);
    defaults.remove(Stored::legacyCleanupModelLoading);
}

bool operator==(const Grants& a, const Grants& b) {
    for (auto grant : allGrants) {
        if (a.value(grant) != b.value(grant)) return false;
    }
    return true;
}

}  // namespace quillora
