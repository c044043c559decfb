#include "app/models/privacy_model.h"

#include "app/models/history_model.h"
#include "context/contexts_model.h"
#include "desktop/insertion/text_inserting.h"
#include "foundation/defaults.h"
#include "foundation/diagnostics.h"

namespace quillora {

PrivacyModel::PrivacyModel(Grants grants, QObject* parent) : QObject(parent), m_grants(grants) {}

PrivacyModel::PrivacyModel(Defaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(&defaults), m_grants(defaults) {}

PrivacyModel::PrivacyModel(Defaults& defaults, HistoryModel* history, TextInserting* insertion, ContextsModel* contexts,
                           QObject* parent)
    : QObject(parent),
      m_defaults(&defaults),
      m_history(history),
      m_insertion(insertion),
      m_contexts(contexts),
      m_grants(defaults) {}

void PrivacyModel::setGrants(const Grants& grants) {
    const Grants old = m_grants;
    m_grants = grants;
    if (m_defaults) m_grants.save(*m_defaults);
    // Deciding a grant without changing its value is still a change the rows show.
    if (grants.allowed() != old.allowed() || grants.decided() != old.decided()) Q_EMIT grantsChanged();
    const auto changed = [&](Grant grant) { return old.value(grant) != grants.value(grant); };
    if ((changed(Grant::languageModel) || changed(Grant::keepLanguageModelLoaded) || changed(Grant::modelResolver)) &&
        languageModelUseChanged)
        languageModelUseChanged();
    const auto revoked = [&](Grant grant) { return old.value(grant) && !grants.value(grant); };
    if (revoked(Grant::rememberSituations)) forgetSituations();
    if (revoked(Grant::rereadAfterPaste)) forgetEdits();
}

void PrivacyModel::setGrant(Grant grant, bool allowed) {
    Grants grants = m_grants;
    grants.set(grant, allowed);
    setGrants(grants);
}

void PrivacyModel::forgetRevoked() {
    if (!m_grants.value(Grant::rememberSituations)) forgetSituations();
    if (!m_grants.value(Grant::rereadAfterPaste)) forgetEdits();
}

void PrivacyModel::forgetSituations() {
    if (m_insertion) m_insertion->discardEditWatch();
    if (m_contexts) m_contexts->forgetSituations();
    if (!m_history || !m_history->store()) return;
    if (const auto forgotten = m_history->store()->forgetSituations(); !forgotten)
        forgetFailed(QStringLiteral("where you dictated"), forgotten.error().errorDescription());
}

void PrivacyModel::forgetEdits() {
    if (m_insertion) m_insertion->discardEditWatch();
    if (!m_history || !m_history->store()) return;
    if (const auto forgotten = m_history->store()->forgetEdits(); !forgotten)
        forgetFailed(QStringLiteral("your edits"), forgotten.error().errorDescription());
}

void PrivacyModel::forgetFailed(const QString& name, const QString& reason) {
    qCCritical(Diagnostics::lifecycle()).noquote()
        << QStringLiteral("forgetting %1 failed: %2").arg(name, Diagnostics::redacted(reason));
    m_history->setError(QStringLiteral("Couldn’t forget ") + name + QStringLiteral(": ") + reason +
                        QStringLiteral(" Quillora tries again when it next starts."));
}

}  // namespace quillora
