/*
 * Backs one consent row: it picks the row's texts, says what still blocks the feature, and passes
 * the switch on to the privacy model. The on/off state is not stored here; set() writes it to
 * PrivacyModel and value() reads it back. Changes in the privacy and permission models arrive
 * through m_wiring as changed(), the signal that makes QML read the row's properties again.
 */
#include "app/pages/settings/grant_row_backend.h"

#include "app/pages/settings/grant_texts.h"
#include "app/pages/settings/model_files_texts.h"

namespace quillora {

QStringList GrantRowBackend::grantNames() {
    QStringList names;
    for (const Grant grant : allGrants) names << rawValue(grant);
    return names;
}

QString GrantRowBackend::detail(Grant grant, const Capabilities& capabilities, bool expanded) {
    const QString base = expanded
                             ? GrantTexts::detail(grant) + QStringLiteral(" When off: ") + GrantTexts::whenOff(grant)
                             : GrantTexts::summary(grant);
    const Availability availability = capabilities.availability(requirements(grant));
    const auto& reason = availability.reason();
    if (!reason) return base;
    // Accessibility comes first because showsOpenSetup() tests the same kind, so this note and the
    // button appear together.
    if (reason->kind() == Availability::Reason::Kind::needsAccessibility)
        return QStringLiteral("Requires Accessibility, which is off. ") + base;
    // A reason that names the row's own grant adds no note, since the switch already shows it is
    // off. If the learnFromEdits row is blocked by rereadAfterPaste, the text starts with “Notice
    // edits after pasting”.
    if (reason->kind() == Availability::Reason::Kind::notAllowed && reason->grant() && *reason->grant() != grant)
        return QStringLiteral("Requires “") + GrantTexts::title(*reason->grant()) +
               QStringLiteral("”, which is off. ") + base;
    return base;
}

void GrantRowBackend::setGrantName(const QString& name) {
    // An unknown name keeps the current grant and sends no signal.
    const auto grant = grantFromRaw(name);
    if (!grant || *grant == m_grant) return;
    m_grant = *grant;
    Q_EMIT changed();
}

void GrantRowBackend::setPrivacy(PrivacyModel* privacy) {
    if (!m_wiring.rewire(m_privacy, privacy)) return;
    m_wiring.watch(&m_privacy, privacy, &GrantRowBackend::changed, &PrivacyModel::grantsChanged);
    Q_EMIT changed();
}

void GrantRowBackend::setPermissions(PermissionState* permissions) {
    if (!m_wiring.rewire(m_permissions, permissions)) return;
    m_wiring.watch(&m_permissions, permissions, &GrantRowBackend::changed, &PermissionState::changed);
    Q_EMIT changed();
}

void GrantRowBackend::setExpanded(bool expanded) {
    if (expanded == m_expanded) return;
    m_expanded = expanded;
    Q_EMIT changed();
}

void GrantRowBackend::setOfferingDelete(bool offering) {
    if (offering == m_offeringDelete) return;
    m_offeringDelete = offering;
    Q_EMIT changed();
}

Capabilities GrantRowBackend::capabilities() const {
    // A model not set yet, or already destroyed, leaves its half at the default, so the texts can
    // be read while QML is still assigning properties.
    Capabilities capabilities;
    if (m_permissions) capabilities.permissions = m_permissions->permissions();
    if (m_privacy) capabilities.grants = m_privacy->grants();
    return capabilities;
}

QString GrantRowBackend::title() const { return GrantTexts::title(m_grant); }

bool GrantRowBackend::showsOpenSetup() const {
    const Availability availability = capabilities().availability(requirements(m_grant));
    const auto& reason = availability.reason();
    return reason && reason->kind() == Availability::Reason::Kind::needsAccessibility;
}

QString GrantRowBackend::detailsHelp() const {
    return m_expanded ? QStringLiteral("Show less")
                      : QStringLiteral("What it reads or keeps, and what turning it off changes");
}

QString GrantRowBackend::detailsLabel() const {
    return (m_expanded ? QStringLiteral("Show less about ") : QStringLiteral("Details about ")) + title();
}

QString GrantRowBackend::deleteMessage() const {
    return QStringLiteral("They take %1. Kept, the model is ready again as soon as you allow it.")
        .arg(fileSize(m_files ? m_files->bytes() : 0));
}

void GrantRowBackend::set(bool allowed) {
    if (!m_privacy) return;
    m_privacy->setGrant(m_grant, allowed);
    // The offer follows only a switch-off of the language model whose files are ready; otherwise
    // there is nothing to delete.
    if (m_grant == Grant::languageModel && !allowed && m_files && m_files->ready()) setOfferingDelete(true);
}

void GrantRowBackend::deleteFiles() {
    setOfferingDelete(false);
    if (m_files) m_files->deleteFiles();
}

void GrantRowBackend::openSetup() {
    // Calling an empty std::function throws, hence the test; the signal goes out either way.
    if (showSetup) showSetup();
    Q_EMIT setupRequested();
}

}  // namespace quillora
