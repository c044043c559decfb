#pragma once

#include "kit/dictation/grants.h"

#include <QObject>

#include <functional>

namespace quillora {

class Defaults;

// The user's grants as the application shows them. Main thread.
class PrivacyModel : public QObject {
    Q_OBJECT
public:
    // Grants kept in memory only.
    explicit PrivacyModel(Grants grants = {}, QObject* parent = nullptr);
    // The grants stored under "Grants"; every change is saved there.
    explicit PrivacyModel(Defaults& defaults, QObject* parent = nullptr);

    [[nodiscard]] const Grants& grants() const { return m_grants; }
    // Saves the grants when any grant was decided or changed; calls `languageModelUseChanged`
    // only when a grant that decides the language model's use changed.
    void setGrants(const Grants& grants);
    // Decides one grant.
    void setGrant(Grant grant, bool allowed);

    // Called when the language model, keeping it loaded or the model resolver was allowed or
    // turned off.
    std::function<void()> languageModelUseChanged;

Q_SIGNALS:
    void grantsChanged();

private:
    Defaults* m_defaults = nullptr;
    Grants m_grants;
};

}  // namespace quillora
