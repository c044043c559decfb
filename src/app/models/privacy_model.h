#pragma once

#include "kit/dictation/grants.h"

#include <QObject>

#include <functional>

namespace quillora {

// The user's grants as the application shows them: the part the model duties read. Main thread.
class PrivacyModel : public QObject {
    Q_OBJECT
public:
    explicit PrivacyModel(Grants grants = {}, QObject* parent = nullptr) : QObject(parent), m_grants(grants) {}

    [[nodiscard]] const Grants& grants() const { return m_grants; }
    void setGrants(const Grants& grants) {
        if (grants == m_grants) return;
        m_grants = grants;
        Q_EMIT grantsChanged();
        if (languageModelUseChanged) languageModelUseChanged();
    }

    // Called when a grant change may change whether the language model is used.
    std::function<void()> languageModelUseChanged;

Q_SIGNALS:
    void grantsChanged();

private:
    Grants m_grants;
};

}  // namespace quillora
