#include "app/models/privacy_model.h"

#include "foundation/defaults.h"

namespace quillora {

PrivacyModel::PrivacyModel(Grants grants, QObject* parent) : QObject(parent), m_grants(grants) {}

PrivacyModel::PrivacyModel(Defaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(&defaults), m_grants(defaults) {}

void PrivacyModel::setGrants(const Grants& grants) {
    // Deciding a grant without changing its value is still a change worth saving.
    if (grants.allowed() == m_grants.allowed() && grants.decided() == m_grants.decided()) return;
    const Grants old = m_grants;
    m_grants = grants;
    if (m_defaults) m_grants.save(*m_defaults);
    Q_EMIT grantsChanged();
    const bool languageModelUse = old.value(Grant::languageModel) != grants.value(Grant::languageModel) ||
                                  old.value(Grant::keepLanguageModelLoaded) !=
                                      grants.value(Grant::keepLanguageModelLoaded) ||
                                  old.value(Grant::modelResolver) != grants.value(Grant::modelResolver);
    if (languageModelUse && languageModelUseChanged) languageModelUseChanged();
}

void PrivacyModel::setGrant(Grant grant, bool allowed) {
    Grants grants = m_grants;
    grants.set(grant, allowed);
    setGrants(grants);
}

}  // namespace quillora
