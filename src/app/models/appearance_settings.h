#pragma once

#include "app/models/app_appearance.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quillora {

class Defaults;
class SystemAppearance;

// The stored appearance choice. Reading it at creation applies nothing; every assignment, also
// of the current value, stores and applies it, and observers hear only of real changes. Main thread.
class AppearanceSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the controller")
    // The stored value, for the views' picker.
    Q_PROPERTY(QString appearance READ rawAppearance WRITE setRawAppearance NOTIFY appearanceChanged)

public:
    using Apply = std::function<void(AppAppearance)>;

    // Without `apply`, the standard one: the shared `SystemAppearance`.
    explicit AppearanceSettings(Defaults& defaults, Apply apply = {}, QObject* parent = nullptr);

    [[nodiscard]] AppAppearance appearance() const { return m_appearance; }
    void setAppearance(AppAppearance appearance);
    [[nodiscard]] QString rawAppearance() const { return AppAppearances::rawValue(m_appearance); }
    // An unknown value changes nothing.
    void setRawAppearance(const QString& raw);

    [[nodiscard]] Defaults& defaults() const { return m_defaults; }
    [[nodiscard]] const Apply& apply() const { return m_apply; }
    // Applies the current choice without storing it: at launch, and when the desktop changes.
    void applyCurrent();
    // Applies the current choice again on each change of the portal's scheme or the contrast.
    void follow(SystemAppearance& system);

Q_SIGNALS:
    void appearanceChanged();

private:
    Defaults& m_defaults;
    Apply m_apply;
    AppAppearance m_appearance = AppAppearance::system;
};

}  // namespace quillora
