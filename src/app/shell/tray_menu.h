#pragma once

#include "app/indicator/capsule_actions.h"
#include "app/models/menu_status.h"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillora {

class ContextMenu;
class ContextsModel;
class DictationModel;
class LanguageMenu;
class LanguageSettings;
class ModelUpdateMenuItem;
class Models;
class PermissionState;
class PermissionsModel;
class PrivacyModel;
class ShortcutSettings;
class UpdateChecking;
class WorkState;

// The tray item: its icon follows the dictation state, and its menu holds the status line, the
// dictation and result actions, the context and language pickers and the application's items.
// The menu is built again only when what it shows changes; the actions read their data when
// chosen. Main thread.
class TrayMenu : public QObject {
    Q_OBJECT

public:
    // What the menu shows and acts on.
    struct Parts {
        DictationModel* dictation = nullptr;
        ContextsModel* contexts = nullptr;
        PrivacyModel* privacy = nullptr;
        PermissionState* permissionState = nullptr;
        LanguageSettings* languages = nullptr;
        PermissionsModel* permissions = nullptr;
        Models* models = nullptr;
        ShortcutSettings* shortcuts = nullptr;
        WorkState* work = nullptr;
        std::function<MenuStatus()> status;
        // The capsule's actions, read afresh when an item is chosen.
        std::function<CapsuleActions()> panelActions;
        std::function<void()> showSetup;
        // Puts the last transcript on the clipboard.
        std::function<void()> copyLastTranscript;
        // The edition's updater; none in one without.
        std::function<UpdateChecking*()> updates = [] { return nullptr; };
    };

    struct Services {
        std::function<void()> showMainWindow;
        std::function<void()> showSettings;
        std::function<void()> quit;
    };

    // Every pointer and callback must be set and the pointers outlive the menu.
    TrayMenu(Parts parts, Services services, QObject* parent = nullptr);
    ~TrayMenu() override;

    // The glyph of a state, for the tray's sizes.
    [[nodiscard]] static QIcon icon(const MenuBarIcon& icon);

    [[nodiscard]] QMenu& menu() { return *m_menu; }
    [[nodiscard]] QSystemTrayIcon& trayIcon() { return m_tray; }
    [[nodiscard]] const MenuStatus& status() const { return m_shown.status; }
    // Reads the controller again and rebuilds what changed.
    void refresh();
    // The same a loop turn later: a change may come from one of the menu's own actions, which
    // must not be deleted while it runs.
    void scheduleRefresh();
    // How often the menu was built, for checking that nothing is rebuilt for nothing.
    [[nodiscard]] int builds() const { return m_builds; }

private:
    // Everything the menu's items depend on.
    struct Shown {
        MenuStatus status;
        MenuBarMenu::Offered offered;
        std::vector<QString> updates;
        bool updateChecker = false;
        [[nodiscard]] bool operator==(const Shown& other) const {
            return status == other.status && offered.copy == other.offered.copy &&
                   offered.showInDictations == other.offered.showInDictations && offered.retry == other.offered.retry &&
                   updates == other.updates && updateChecker == other.updateChecker;
        }
    };
    [[nodiscard]] Shown read() const;
    void build();
    void connectChanges();

    Parts m_parts;
    Services m_services;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon m_tray;
    std::unique_ptr<ContextMenu> m_contexts;
    std::unique_ptr<LanguageMenu> m_languages;
    QList<QPointer<QAction>> m_contextActions;
    QPointer<QMenu> m_languageMenu;
    std::vector<std::unique_ptr<ModelUpdateMenuItem>> m_updateItems;
    QTimer m_refresh;
    Shown m_shown;
    bool m_built = false;
    int m_builds = 0;
    std::optional<PearlMark::Phase> m_phase;
};

}  // namespace quillora
