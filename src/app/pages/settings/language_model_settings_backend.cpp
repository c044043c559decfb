/*
 * Feeds the language model's settings rows from two grants in PrivacyModel: one allows the model,
 * the other keeps it in memory. ModelLoading translates the second grant to and from the choice
 * shown in the page. The setters that write grants emit nothing themselves; changed() comes back
 * through the watch on grantsChanged.
 */
#include "app/pages/settings/language_model_settings_backend.h"

#include "kit/cleanup/cleanup_strategy.h"
#include "kit/models/model_spec.h"

#include <QVariantMap>

namespace quillora {

void LanguageModelSettingsBackend::setPrivacy(PrivacyModel* privacy) {
    if (!m_wiring.rewire(m_privacy, privacy)) return;
    m_wiring.watch(&m_privacy, privacy, &LanguageModelSettingsBackend::changed, &PrivacyModel::grantsChanged);
    Q_EMIT changed();
}

bool LanguageModelSettingsBackend::allowed() const {
    return m_privacy && m_privacy->grants().value(Grant::languageModel);
}

QString LanguageModelSettingsBackend::loading() const {
    // Without a privacy model the row shows whenDictating, the same default that loadingDetail()
    // uses.
    return m_privacy ? ModelLoading(m_privacy->grants()).rawValue()
                     : ModelLoading(ModelLoading::whenDictating).rawValue();
}

void LanguageModelSettingsBackend::setLoading(const QString& raw) {
    // An unknown raw value is ignored; otherwise keepLoaded stores true and any other choice
    // stores false.
    const auto loading = ModelLoading::fromRaw(raw);
    if (!m_privacy || !loading) return;
    m_privacy->setGrant(Grant::keepLanguageModelLoaded, loading->value() == ModelLoading::keepLoaded);
}

QVariantList LanguageModelSettingsBackend::loadingOptions() {
    QVariantList list;
    for (const ModelLoading& loading : ModelLoading::allCases())
        list << QVariantMap{{QStringLiteral("value"), loading.rawValue()}, {QStringLiteral("label"), loading.label()}};
    return list;
}

QString LanguageModelSettingsBackend::loadingDetail() const {
    return m_privacy ? ModelLoading(m_privacy->grants()).detail() : ModelLoading(ModelLoading::whenDictating).detail();
}

QString LanguageModelSettingsBackend::offDetail() {
    // The second sentence repeats the languageModel text of GrantTexts::detail() word for word, so
    // edit both together. arg() applies to that literal alone.
    return QStringLiteral("Off. Cleans up, lays out and picks what you’re writing, on this computer, once allowed. ") +
           QStringLiteral(
               "Cleans up dictations with a language model that runs on this computer, after a one-time %1 "
               "download. Nothing is sent anywhere.")
               .arg(ModelSpec::language().size());
}

void LanguageModelSettingsBackend::setInUse(bool inUse) {
    if (inUse == m_inUse) return;
    m_inUse = inUse;
    Q_EMIT changed();
}

QString LanguageModelSettingsBackend::unusedNote() const {
    // m_inUse starts as true, so the note stays hidden until the page reports that nothing uses
    // the model.
    if (!allowed() || m_inUse) return {};
    return QStringLiteral(
        "Not in use yet: it cleans up dictations where Cleanup is Local model, in All Apps or in "
        "a context.");
}

void LanguageModelSettingsBackend::allow() {
    if (m_privacy) m_privacy->setGrant(Grant::languageModel, true);
}

}  // namespace quillora
