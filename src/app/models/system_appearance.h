#pragma once

#include "app/models/app_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QPointer>

#include <optional>

namespace quillora {

class QuilloraDesign;

// Puts an appearance choice into effect for the whole application: the design system's light or
// dark palette, in its high-contrast variant while the desktop asks for more contrast. Following
// the system takes the settings portal's light or dark preference where it gives one, and
// otherwise leaves the platform's own palette, from which the design then reads its appearance.
// The portal's preference is followed while the process runs. Main thread.
class SystemAppearance : public QObject {
    Q_OBJECT

public:
    // The portal's "color-scheme" values.
    enum class Scheme { noPreference = 0, dark = 1, light = 2 };
    // What a choice comes to.
    enum class Palette { platform, light, dark, highContrastLight, highContrastDark };

    [[nodiscard]] static Palette resolve(AppAppearance appearance, std::optional<Scheme> scheme,
                                         bool increasedContrast);

    explicit SystemAppearance(QuilloraDesign& design, QObject* parent = nullptr);
    ~SystemAppearance() override;
    // Over the design instance views see.
    [[nodiscard]] static SystemAppearance& shared();

    // Asks the portal on `bus` for the colour scheme and follows its changes from then on.
    void load(QDBusConnection bus);
    // Absent until the portal answers, and when it never does.
    [[nodiscard]] std::optional<Scheme> scheme() const { return m_scheme; }

    // The standard way to apply a choice.
    void apply(AppAppearance appearance);
    [[nodiscard]] std::optional<Palette> applied() const { return m_applied; }

Q_SIGNALS:
    // The portal's scheme or the desktop's contrast changed: a choice applied before may look
    // different now.
    void changed();

private Q_SLOTS:
    void portalSettingChanged(const QDBusMessage& message);

private:
    void setScheme(const QVariant& value);

    QPointer<QuilloraDesign> m_design;
    std::optional<Scheme> m_scheme;
    std::optional<Palette> m_applied;
};

}  // namespace quillora
