#pragma once

#include "kit/dictation/language.h"

#include <QList>
#include <QObject>

#include <functional>

namespace quillora {

// The chosen speech languages: the part the model duties read. Main thread.
class LanguageSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool needsOwnModel READ needsOwnModel NOTIFY chosenChanged)
public:
    explicit LanguageSettings(QList<Language> chosen = {Language::english}, QObject* parent = nullptr)
        : QObject(parent), m_chosen(std::move(chosen)) {}

    [[nodiscard]] const QList<Language>& chosen() const { return m_chosen; }
    void setChosen(QList<Language> chosen) {
        if (chosen == m_chosen) return;
        m_chosen = std::move(chosen);
        Q_EMIT chosenChanged();
        if (changed) changed();
    }
    // One of the chosen languages has a speech model of its own.
    [[nodiscard]] bool needsOwnModel() const {
        for (const Language& language : m_chosen)
            if (language.hasOwnModel()) return true;
        return false;
    }

    // Called when the chosen speech languages change.
    std::function<void()> changed;

Q_SIGNALS:
    void chosenChanged();

private:
    QList<Language> m_chosen;
};

}  // namespace quillora
