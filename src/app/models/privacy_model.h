#pragma once

#include "kit/dictation/grants.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace quillora {

class ContextsModel;
class Defaults;
class HistoryModel;
class TextInserting;

// The user's grants for the whole application. Every write is saved at once; turning off a grant
// that keeps data forgets that data before the setter returns. Main thread.
class PrivacyModel : public QObject {
    Q_OBJECT
public:
    // Grants kept in memory only, with nothing to forget.
    explicit PrivacyModel(Grants grants = {}, QObject* parent = nullptr);
    // The grants stored under "Grants"; every write is saved there.
    explicit PrivacyModel(Defaults& defaults, QObject* parent = nullptr);
    // Also forgets what a turned-off grant no longer allows: in the history's store, the edit watch
    // of `insertion` and the remembered places of `contexts`. Each may be null.
    PrivacyModel(Defaults& defaults, HistoryModel* history, TextInserting* insertion, ContextsModel* contexts,
                 QObject* parent = nullptr);

    [[nodiscard]] const Grants& grants() const { return m_grants; }
    // Saves the grants (also equal ones), tells `languageModelUseChanged` when a language-model
    // grant changed, and forgets what a grant turned off from allowed no longer allows.
    void setGrants(const Grants& grants);
    // Decides one grant.
    void setGrant(Grant grant, bool allowed);
    // Forgets again what every grant that is off now no longer allows; once per launch.
    void forgetRevoked();

    // Called when the language model, keeping it loaded or the model resolver was allowed or
    // turned off.
    std::function<void()> languageModelUseChanged;

Q_SIGNALS:
    void grantsChanged();

private:
    void forgetSituations();
    void forgetEdits();
    void forgetFailed(const QString& name, const QString& reason);

    Defaults* m_defaults = nullptr;
    QPointer<HistoryModel> m_history;
    TextInserting* m_insertion = nullptr;
    QPointer<ContextsModel> m_contexts;
    Grants m_grants;
};

}  // namespace quillora
