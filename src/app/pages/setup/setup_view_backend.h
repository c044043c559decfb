#pragma once

#include "app/pages/page_controller.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The Setup page's decisions: the heading, the requirement rows' texts, marks and controls, the
// optional features, and the practice session it opens by itself once everything is ready while
// Setup is in front. Its only own state is whether the languages sheet is open. Main thread.
class SetupViewBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(bool editingLanguages READ editingLanguages WRITE setEditingLanguages NOTIFY editingLanguagesChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail CONSTANT)
    Q_PROPERTY(QString storeWarning READ storeWarning NOTIFY changed)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted NOTIFY changed)
    Q_PROPERTY(QString accessibilityDetail READ accessibilityDetail NOTIFY changed)
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY changed)
    Q_PROPERTY(bool modelReady READ modelReady NOTIFY changed)
    Q_PROPERTY(QString modelDetail READ modelDetail NOTIFY changed)
    // "ready", "button", "progress" or "spinner".
    Q_PROPERTY(QString modelControl READ modelControl NOTIFY changed)
    Q_PROPERTY(QString modelButton READ modelButton NOTIFY changed)
    Q_PROPERTY(bool modelButtonEnabled READ modelButtonEnabled NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString languagesDetail READ languagesDetail NOTIFY changed)
    Q_PROPERTY(QString shortcutDetail READ shortcutDetail NOTIFY changed)
    Q_PROPERTY(bool shortcutDone READ shortcutDone NOTIFY changed)
    Q_PROPERTY(bool showsLanguageModel READ showsLanguageModel NOTIFY changed)
    Q_PROPERTY(QString featuresText READ featuresText CONSTANT)

public:
    explicit SetupViewBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);
    [[nodiscard]] bool editingLanguages() const { return m_editingLanguages; }
    void setEditingLanguages(bool editing);

    [[nodiscard]] QString title() const;
    [[nodiscard]] static QString detail();
    [[nodiscard]] QString storeWarning() const;
    [[nodiscard]] bool accessibilityGranted() const;
    [[nodiscard]] QString accessibilityDetail() const;
    [[nodiscard]] bool microphoneGranted() const;
    [[nodiscard]] bool modelReady() const;
    [[nodiscard]] QString modelDetail() const;
    [[nodiscard]] QString modelControl() const;
    [[nodiscard]] QString modelButton() const;
    [[nodiscard]] bool modelButtonEnabled() const;
    [[nodiscard]] double progress() const;
    [[nodiscard]] QString progressText() const;
    [[nodiscard]] QString languagesDetail() const;
    [[nodiscard]] QString shortcutDetail() const;
    [[nodiscard]] bool shortcutDone() const;
    [[nodiscard]] bool showsLanguageModel() const;
    [[nodiscard]] static QString featuresText();

    // True while practice would open by itself: Setup in front, ready, nothing busy, no session.
    [[nodiscard]] bool practiceWanted() const;

Q_SIGNALS:
    void controllerChanged();
    void editingLanguagesChanged();
    void changed();

private:
    // Opens practice on each rising edge of `practiceWanted`, checking the conditions again.
    void watchPractice();

    QPointer<PageController> m_controller;
    bool m_editingLanguages = false;
    bool m_practiceWanted = false;
    std::vector<QMetaObject::Connection> m_connections;
};

// The one practice start of the page and of "Try Again": only while Setup is in front, ready and
// nothing is busy. Dismisses the capsule, then opens a new session.
bool startPractice(PageController& controller);

}  // namespace quillora
