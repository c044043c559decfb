#pragma once

#include "app/models/main_navigation.h"

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

namespace quillora {

// The main window's menu bar: the application menu, File, Go and Help, each item with its key
// equivalent and action. The list is rebuilt from what the application offers at that moment.
class QuilloraCommands {
public:
    // What the commands reach. An empty `checkForUpdates` means no update checker is installed.
    struct Services {
        std::function<void(const Destination&)> show;
        std::function<void()> showSetup;
        std::function<void()> chooseFilesToImport;
        std::function<void()> checkForUpdates;
        std::function<void(const QUrl&)> openUrl;
        std::function<void()> quit;
    };

    struct Item {
        QString title;
        QKeySequence shortcut;
        std::function<void()> action;
        // A separator stands in the menu in place of an item: no title, no action.
        bool separator = false;
    };
    struct Menu {
        QString title;
        std::vector<Item> items;
    };

    [[nodiscard]] static std::vector<Menu> menus(const Services& services);
};

// The command list for the window's menu bar in QML: menus as lists of maps with "title",
// "shortcut" (portable text, for binding), "shortcutText" (as the desktop writes it) and
// "separator", triggered by their positions.
class QuilloraCommandsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the main window")
    Q_PROPERTY(QVariantList menus READ menuList NOTIFY menusChanged)

public:
    explicit QuilloraCommandsModel(QuilloraCommands::Services services, QObject* parent = nullptr);

    [[nodiscard]] QVariantList menuList() const;
    [[nodiscard]] const std::vector<QuilloraCommands::Menu>& menus() const { return m_menus; }
    Q_INVOKABLE void trigger(int menu, int item);
    // Builds the list again, after the update checker came or went.
    void setServices(QuilloraCommands::Services services);
    // No menus: the menu bar takes its menus down before its window goes.
    void clear();

Q_SIGNALS:
    void menusChanged();

private:
    std::vector<QuilloraCommands::Menu> m_menus;
};

}  // namespace quillora
