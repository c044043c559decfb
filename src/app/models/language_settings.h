#pragma once

#include "kit/dictation/language.h"

#include <QList>
#include <QObject>

#include <functional>
#include <optional>

namespace quillora {

// The chosen speech languages: the part the model duties read. Main thread.
class LanguageSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool needsOwnModel READ needsOwnModel NOTIFY chosenChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY chosenChanged)
    Q_PROPERTY(QString listed READ listedHere NOTIFY chosenChanged)
public:
    explicit LanguageSettings(QList<Language> chosen = {Language::english}, QObject* parent = nullptr)
        : QObject(parent), m_chosen(std::move(chosen)) {}

    [[nodiscard]] const QList<Language>& chosen() const { return m_chosen; }
    void setChosen(QList<Language> chosen) {
        if (chosen == m_chosen) return;
        m_chosen = std::move(chosen);
        const bool pinLeft = m_pin && !m_chosen.contains(*m_pin);
        if (pinLeft) m_pin.reset();
        Q_EMIT chosenChanged();
        if (pinLeft) Q_EMIT pinChanged();
        if (changed) changed();
    }
    // One of the chosen languages has a speech model of its own.
    [[nodiscard]] bool needsOwnModel() const {
        for (const Language& language : m_chosen)
            if (language.hasOwnModel()) return true;
        return false;
    }

    // The pinned language: only while several languages are chosen and the pin is one of them.
    [[nodiscard]] std::optional<Language> pinnedLanguage() const {
        if (m_chosen.size() > 1 && m_pin && m_chosen.contains(*m_pin)) return m_pin;
        return std::nullopt;
    }
    void setPinnedLanguage(std::optional<Language> pin) {
        if (pin == m_pin) return;
        m_pin = std::move(pin);
        Q_EMIT pinChanged();
        if (pinStored) pinStored();
    }
    // The names of the chosen languages in `locale`, as an "and" list.
    [[nodiscard]] QString listed(const QLocale& locale = QLocale()) const;
    [[nodiscard]] QString listedHere() const { return listed(); }
    // The sentence the settings rows describe the chosen languages with.
    [[nodiscard]] QString detail(const QLocale& locale = QLocale()) const;
    // What happens with the chosen languages that need a speech model of their own.
    [[nodiscard]] QString ownModelNote(const QLocale& locale = QLocale()) const;

    // Called when the chosen speech languages change.
    std::function<void()> changed;

    // Called when the pin was set.
    std::function<void()> pinStored;

Q_SIGNALS:
    void chosenChanged();
    void pinChanged();

private:
    QList<Language> m_chosen;
    std::optional<Language> m_pin;
};

}  // namespace quillora
