#include "app/controller/app_controller_shell.h"

#include "app/controller/app_controller.h"
#include "app/controller/quit_commands.h"
#include "app/flow/dictation_model.h"
#include "app/models/update_checking.h"
#include "desktop/insertion/text_insertion.h"

namespace quillora {

AppDelegate::Parts shellParts(AppController& controller) {
    const QPointer<AppController> owner(&controller);
    AppDelegate::Parts parts;
    parts.navigation = &controller.navigation();
    parts.dictations = &controller.historyModel();
    parts.recordings = &controller.recordings();
    parts.defaults = &controller.defaults();
    parts.historyPages = controller.historyController();
    parts.pages = controller.pageController();
    parts.contextsPage = controller.contextsPage();
    parts.learningPage = controller.learningPage();
    parts.dictation = &controller.dictationModel();
    parts.capture = &controller.captureModel();
    parts.speech = &controller.models().speech();
    parts.permissions = &controller.permissions();
    parts.shortcuts = &controller.shortcuts();
    parts.imports = &controller.mediaImport();
    parts.open = &controller.open;
    parts.showIndicator = &controller.showIndicator;
    parts.hideIndicator = &controller.hideIndicator;
    parts.updates = &controller.updates;
    parts.readiness = [&controller] { return controller.readiness(); };
    parts.panelActions = [&controller] { return controller.panelActions(); };
    parts.showSetup = [owner] {
        if (owner) owner->showSetup();
    };
    parts.refreshPermissions = [owner] {
        if (owner) owner->refreshPermissions();
    };
    parts.startServices = [&controller] { controller.startServices(); };
    parts.start = [&controller] { controller.start(); };
    parts.busy = [&controller] { return controller.dictationModel().busy() || controller.otherWork(); };
    parts.finishInsertionBeforeQuit = [&controller] { return controller.finishInsertionBeforeQuit(); };
    parts.giveClipboardBack = [&controller] { controller.quitCommands().giveClipboardBack(); };
    parts.alive = [owner] { return bool(owner); };

    TrayMenu::Parts& tray = parts.tray;
    tray.dictation = &controller.dictationModel();
    tray.contexts = &controller.contexts();
    tray.privacy = &controller.privacy();
    tray.permissionState = &controller.permissionState();
    tray.languages = &controller.languageSettings();
    tray.permissions = &controller.permissions();
    tray.models = &controller.models();
    tray.shortcuts = &controller.shortcuts();
    tray.work = &controller.workState();
    tray.status = [&controller] { return controller.menuStatus(); };
    // The menu's items may outlive the controller by a turn; then they do nothing.
    tray.panelActions = [owner] {
        if (owner) return owner->panelActions();
        CapsuleActions none;
        none.stop = none.cancel = none.dismiss = [] {};
        return none;
    };
    tray.showSetup = parts.showSetup;
    tray.copyLastTranscript = [owner] {
        if (owner) owner->textInsertion().copy(owner->dictationModel().presenter().latestText());
    };
    tray.updates = [owner]() -> UpdateChecking* { return owner ? owner->updates.get() : nullptr; };
    return parts;
}

}  // namespace quillora
