#pragma once

#include "app/pages/page_controller.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The Recording page: how a dictation starts, the microphone with its picker and level test, the
// languages and numbers as digits. Its own state is the languages sheet and the numbers switch,
// read from the stored setting when the page is made. Main thread.
class RecordingSettingsBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(bool editingLanguages READ editingLanguages WRITE setEditingLanguages NOTIFY editingLanguagesChanged)
    Q_PROPERTY(bool numbersAsDigits READ numbersAsDigits WRITE setNumbersAsDigits NOTIFY numbersAsDigitsChanged)
    Q_PROPERTY(QString shortcutDetail READ shortcutDetail NOTIFY changed)
    Q_PROPERTY(QString modeDetail READ modeDetail NOTIFY changed)
    Q_PROPERTY(bool microphoneAllowed READ microphoneAllowed NOTIFY changed)
    Q_PROPERTY(QString microphoneDetail READ microphoneDetail NOTIFY changed)
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
    // {title, value, divider} per entry; the value "" is the system default.
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY changed)
    Q_PROPERTY(int chosenIndex READ chosenIndex NOTIFY changed)
    Q_PROPERTY(bool pickerEnabled READ pickerEnabled NOTIFY changed)
    Q_PROPERTY(QString testButton READ testButton NOTIFY changed)
    Q_PROPERTY(bool testEnabled READ testEnabled NOTIFY changed)
    Q_PROPERTY(QString languagesDetail READ languagesDetail NOTIFY changed)
    Q_PROPERTY(QString numbersDetail READ numbersDetail CONSTANT)

public:
    explicit RecordingSettingsBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);
    [[nodiscard]] bool editingLanguages() const { return m_editingLanguages; }
    void setEditingLanguages(bool editing);
    [[nodiscard]] bool numbersAsDigits() const { return m_numbersAsDigits; }
    // Stores the choice, then hands it to the engine.
    void setNumbersAsDigits(bool on);

    [[nodiscard]] QString shortcutDetail() const;
    [[nodiscard]] QString modeDetail() const;
    [[nodiscard]] bool microphoneAllowed() const { return m_controller && m_controller->microphoneAllowed(); }
    [[nodiscard]] QString microphoneDetail() const;
    [[nodiscard]] bool testing() const;
    [[nodiscard]] double level() const;
    [[nodiscard]] QVariantList microphones() const;
    [[nodiscard]] int chosenIndex() const;
    [[nodiscard]] bool pickerEnabled() const;
    [[nodiscard]] QString testButton() const;
    [[nodiscard]] bool testEnabled() const;
    [[nodiscard]] QString languagesDetail() const;
    [[nodiscard]] static QString numbersDetail();

    // The picker's choice: "" follows the system default.
    Q_INVOKABLE void choose(const QString& value);

Q_SIGNALS:
    void controllerChanged();
    void editingLanguagesChanged();
    void numbersAsDigitsChanged();
    void changed();
    void levelChanged();

private:
    QPointer<PageController> m_controller;
    bool m_editingLanguages = false;
    bool m_numbersAsDigits = true;
    std::vector<QMetaObject::Connection> m_connections;
};

}  // namespace quillora
