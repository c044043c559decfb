#pragma once

#include "app/pages/page_controller.h"
#include "settings_section.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The Settings section of the main window: which of the five pages shows, kept under
// "SettingsSection" so Settings reopens where it was left. Main thread.
class SettingsViewBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::PageController* controller READ controller WRITE setController NOTIFY controllerChanged)
    // The raw value of the page shown.
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(int sectionIndex READ sectionIndex NOTIFY sectionChanged)
    Q_PROPERTY(QStringList titles READ titles CONSTANT)
    Q_PROPERTY(QStringList sections READ sections CONSTANT)

public:
    explicit SettingsViewBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] PageController* controller() const { return m_controller; }
    void setController(PageController* controller);
    [[nodiscard]] QString section() const { return SettingsSections::rawValue(m_section); }
    // Writes the key at once; a text that is no section changes nothing.
    void setSection(const QString& raw);
    [[nodiscard]] int sectionIndex() const { return int(SettingsSections::allCases().indexOf(m_section)); }
    [[nodiscard]] static QStringList titles();
    [[nodiscard]] static QStringList sections();

Q_SIGNALS:
    void controllerChanged();
    void sectionChanged();

private:
    QPointer<PageController> m_controller;
    SettingsSection m_section = SettingsSection::general;
};

}  // namespace quillora
