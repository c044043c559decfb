#pragma once

#include "app/pages/settings/settings_section.h"
#include "foundation/defaults.h"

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
    // Where the section is kept; setting it reads the stored section back.
    Q_PROPERTY(quillora::Defaults* defaults READ defaults WRITE setDefaults NOTIFY defaultsChanged)
    // The raw value of the page shown.
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(int sectionIndex READ sectionIndex NOTIFY sectionChanged)
    Q_PROPERTY(QStringList titles READ titles CONSTANT)
    Q_PROPERTY(QStringList sections READ sections CONSTANT)

public:
    explicit SettingsViewBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] Defaults* defaults() const { return m_defaults; }
    void setDefaults(Defaults* defaults);
    [[nodiscard]] QString section() const { return SettingsSections::rawValue(m_section); }
    // Writes the key at once; a text that is no section changes nothing.
    void setSection(const QString& raw);
    [[nodiscard]] int sectionIndex() const { return int(SettingsSections::allCases().indexOf(m_section)); }
    [[nodiscard]] static QStringList titles();
    [[nodiscard]] static QStringList sections();

Q_SIGNALS:
    void defaultsChanged();
    void sectionChanged();

private:
    QPointer<Defaults> m_defaults;
    SettingsSection m_section = SettingsSection::general;
};

}  // namespace quillora
