#pragma once

#include "kit/dictation/language.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace quillora {

class ContextsModel;
class Defaults;

// The user's speech languages: the ordered list dictated in (the first is the main language) and
// the one pinned from the menu bar, stored under "Languages" and "PinnedLanguage". A change of the
// list clears the contexts' languages that are no longer chosen. Main thread.
class LanguageSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool needsOwnModel READ needsOwnModel NOTIFY languagesChanged)
    Q_PROPERTY(QString detail READ detail NOTIFY languagesChanged)
    Q_PROPERTY(QString listed READ listed NOTIFY languagesChanged)
public:
    // Languages kept in memory only.
    explicit LanguageSettings(QList<Language> languages = {Language::english}, QObject* parent = nullptr);
    // Reads both stored values and writes the pin back at once in its stored form.
    LanguageSettings(Defaults& defaults, ContextsModel* contexts, QObject* parent = nullptr);

    [[nodiscard]] const QList<Language>& languages() const { return m_languages; }
    // A different list is saved (unknown stored codes kept after it), unpins a language that left
    // it, clears the contexts' languages that left it and runs `changed`; an equal one does nothing.
    void setLanguages(QList<Language> languages);
    // One of the chosen languages has a speech model of its own.
    [[nodiscard]] bool needsOwnModel() const;

    // The pinned language: only while several languages are chosen and the pin is one of them.
    [[nodiscard]] std::optional<Language> pinnedLanguage() const;
    // Stores the pin as given, unchecked, on every call.
    void setPinnedLanguage(std::optional<Language> pin);

    // The names of the chosen languages in `locale`, as an "and" list.
    [[nodiscard]] QString listed(const QLocale& locale = QLocale()) const;
    // The sentence that describes the chosen languages.
    [[nodiscard]] QString detail(const QLocale& locale = QLocale()) const;
    // What happens with the chosen languages that need a speech model of their own.
    [[nodiscard]] QString ownModelNote(const QLocale& locale = QLocale()) const;

    // Called after every real change of the languages.
    std::function<void()> changed;

Q_SIGNALS:
    void languagesChanged();
    void pinChanged();

private:
    void storePin(std::optional<Language> pin);

    QList<Language> m_languages;
    std::optional<Language> m_pin;
    Defaults* m_defaults = nullptr;
    QPointer<ContextsModel> m_contexts;
};

}  // namespace quillora
