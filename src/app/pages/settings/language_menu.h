#pragma once

#include "app/models/language_settings.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class QMenu;

namespace quillora {

// The menu bar's "Language" submenu: "Automatic", a divider, then the chosen languages, main
// first, the pinned one checked. Absent while fewer than two languages are chosen. Main thread.
class LanguageMenu : public QObject {
    Q_OBJECT
public:
    struct Item {
        QString title;
        bool separator = false;
        bool checked = false;
        std::optional<Language> language;  // none for "Automatic" and the divider
    };

    explicit LanguageMenu(LanguageSettings& settings, QObject* parent = nullptr);

    [[nodiscard]] bool present() const;
    [[nodiscard]] QString title() const { return QStringLiteral("Language"); }
    [[nodiscard]] std::vector<Item> items() const;
    // Pins the item's language, or none for "Automatic"; the divider does nothing.
    void choose(const Item& item);

    // Fills `menu` with the items as exclusive checkable actions; empties it while absent.
    void fill(QMenu& menu);

Q_SIGNALS:
    // The items changed: the languages or the pin.
    void changed();

private:
    QPointer<LanguageSettings> m_settings;
};

}  // namespace quillora
