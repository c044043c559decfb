#pragma once

#include "app/pages/page_wiring.h"
#include "desktop/shortcut/shortcut_settings.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace quillora {

// The trigger-mode segments over the one `ShortcutSettings`: one per mode with its title, and the
// chosen mode's detail for the host row. Main thread.
class DictationModePickerBackend : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quillora::ShortcutSettings* settings READ settings WRITE setSettings NOTIFY changed)
    // {value, title} per mode, in order.
    Q_PROPERTY(QVariantList options READ options CONSTANT)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)

public:
    explicit DictationModePickerBackend(QObject* parent = nullptr) : QObject(parent) {}

    [[nodiscard]] ShortcutSettings* settings() const { return m_settings; }
    void setSettings(ShortcutSettings* settings);
    [[nodiscard]] static QVariantList options();
    [[nodiscard]] QString mode() const;
    void setMode(const QString& raw);
    [[nodiscard]] QString detail() const;

Q_SIGNALS:
    void changed();

private:
    PageWiring m_wiring{this};
    QPointer<ShortcutSettings> m_settings;
};

}  // namespace quillora
