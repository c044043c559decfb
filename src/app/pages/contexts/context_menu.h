#pragma once

#include "context/contexts/context.h"
#include "kit/dictation/capabilities.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QMenu;

namespace quillora {

class ContextsModel;
class PermissionState;
class PrivacyModel;

// The "Writing Style" and "Project" submenus with which the user fixes a context for every
// dictation or leaves it to detection. Filled into a QMenu of the tray; refilled whenever the
// contexts, the choices or the capabilities change. Main thread.
class ContextMenu : public QObject {
    Q_OBJECT
public:
    struct Item {
        QString title;
        // The context's symbol name; empty for the other items.
        QString symbol;
        // None for a separator.
        std::optional<ContextChoice> value;
        bool checked = false;

        [[nodiscard]] bool isSeparator() const { return !value; }
        friend bool operator==(const Item&, const Item&) = default;
    };
    struct Submenu {
        QString title;
        Context::Group group;
        QList<Item> items;
    };

    ContextMenu(ContextsModel& contexts, PrivacyModel& privacy, PermissionState& permissions,
                QObject* parent = nullptr);

    // A writing style's icon; unset gives none.
    std::function<QString(const Context&)> symbol;

    [[nodiscard]] static QString automaticTitle(const Availability& detection);
    // "Writing Style" first, then "Project".
    [[nodiscard]] QList<Submenu> submenus() const;
    void choose(const ContextChoice& choice, Context::Group group);

    // Puts the two submenus at the end of `menu`, and keeps them current while the menu lives.
    void fill(QMenu& menu);

Q_SIGNALS:
    void changed();

private:
    void refill();
    [[nodiscard]] Availability detection() const;

    ContextsModel& m_contexts;
    PrivacyModel& m_privacy;
    PermissionState& m_permissions;
    QList<QPointer<QMenu>> m_submenus;
};

}  // namespace quillora
