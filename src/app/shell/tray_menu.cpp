#include "app/shell/tray_menu.h"

#include "app/controller/permissions_model.h"
#include "app/flow/dictation_model.h"
#include "app/models/language_settings.h"
#include "app/models/models.h"
#include "app/models/update_checking.h"
#include "app/models/work_state.h"
#include "app/pages/contexts/context_menu.h"
#include "app/pages/settings/language_menu.h"
#include "app/pages/settings/model_update_menu_item.h"
#include "design/pearl_mark.h"
#include "desktop/shortcut/shortcut_settings.h"
#include "speech/model_setup_model.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace quillora {

namespace {

// Texts from elsewhere never become mnemonics.
QString literal(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

}  // namespace

TrayMenu::TrayMenu(Parts parts, Services services, QObject* parent)
    : QObject(parent), m_parts(std::move(parts)), m_services(std::move(services)), m_menu(std::make_unique<QMenu>()) {
    m_contexts = std::make_unique<ContextMenu>(*m_parts.contexts, *m_parts.privacy, *m_parts.permissionState);
    m_languages = std::make_unique<LanguageMenu>(*m_parts.languages);
    m_menu->setTitle(QStringLiteral("Quillora"));
    m_tray.setContextMenu(m_menu.get());
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(0);
    connect(&m_refresh, &QTimer::timeout, this, &TrayMenu::refresh);
    connectChanges();
    refresh();
}

TrayMenu::~TrayMenu() {
    m_tray.setContextMenu(nullptr);
    m_updateItems.clear();
}

QIcon TrayMenu::icon(const MenuBarIcon& state) {
    // Drawn in the text colour, as the desktop's own tray symbols are.
    const QColor colour = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(PearlMark::path(state.phase, QRectF(0, 0, side, side)), colour);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void TrayMenu::scheduleRefresh() {
    if (!m_refresh.isActive()) m_refresh.start();
}

void TrayMenu::connectChanges() {
    const auto changed = [this] { scheduleRefresh(); };
    DictationModel& dictation = *m_parts.dictation;
    connect(&dictation, &DictationModel::sessionChanged, this, changed);
    DictationPresenter& presenter = dictation.presenter();
    connect(&presenter, &DictationPresenter::presentationChanged, this, changed);
    connect(&presenter, &DictationPresenter::messageChanged, this, changed);
    connect(&presenter, &DictationPresenter::latestTextChanged, this, changed);
    connect(m_parts.permissions, &PermissionsModel::currentChanged, this, changed);
    ModelSetupModel& speech = m_parts.models->speech();
    for (auto signal : {&ModelSetupModel::readyChanged, &ModelSetupModel::busyChanged, &ModelSetupModel::statusChanged,
                        &ModelSetupModel::stageChanged})
        connect(&speech, signal, this, changed);
    if (ModelFiles* files = speech.files()) connect(files, &ModelFiles::updateChanged, this, changed);
    connect(m_parts.languages, &LanguageSettings::languagesChanged, this, changed);
    connect(m_parts.languages, &LanguageSettings::pinChanged, this, changed);
    connect(m_parts.shortcuts, &ShortcutSettings::bindingChanged, this, changed);
    connect(m_parts.shortcuts, &ShortcutSettings::modeChanged, this, changed);
    connect(m_parts.shortcuts, &ShortcutSettings::availableChanged, this, changed);
    // Whether the result may be retried.
    connect(m_parts.work, &WorkState::changed, this, changed);
    // Refilled a loop turn later: the change may come from one of its own items.
    connect(m_languages.get(), &LanguageMenu::changed, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (m_languageMenu) m_languages->fill(*m_languageMenu);
        });
    });
    // What has no signal of its own (the offered updates of the other models, the updater) is read
    // again as the menu opens.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayMenu::refresh);
}

TrayMenu::Shown TrayMenu::read() const {
    Shown shown;
    shown.status = m_parts.status();
    const CapsuleActions actions = m_parts.panelActions();
    shown.offered = {actions.copy.has_value(), actions.showInDictations.has_value(), actions.retry.has_value()};
    for (const auto& [name, files] : m_parts.models->offeredUpdates()) shown.updates.push_back(name);
    shown.updateChecker = m_parts.updates() != nullptr;
    return shown;
}

void TrayMenu::refresh() {
    m_refresh.stop();
    const MenuBarIcon state = MenuBarIcon::of(m_parts.dictation->session().state());
    if (m_phase != state.phase) {
        m_phase = state.phase;
        m_tray.setIcon(icon(state));
        m_tray.setToolTip(state.accessibilityLabel);
    }
    Shown shown = read();
    if (m_built && shown == m_shown) return;
    m_shown = std::move(shown);
    build();
}

void TrayMenu::build() {
    m_built = true;
    ++m_builds;
    QMenu& menu = *m_menu;
    // The pickers' submenus are kept and put back; only the menu's own items are made again.
    menu.clear();
    m_updateItems.clear();
    const MenuStatus& status = m_shown.status;
    const auto addItem = [&menu](MenuBarMenu::Entry entry, std::function<void()> action) {
        QAction* item = menu.addAction(MenuBarMenu::title(entry));
        connect(item, &QAction::triggered, item, std::move(action));
        return item;
    };
    const auto panelAction = [panelActions = m_parts.panelActions](auto choose) {
        return [panelActions, choose] { choose(panelActions()); };
    };

    std::size_t update = 0;
    const auto updates = m_parts.models->offeredUpdates();
    for (const MenuBarMenu::Entry entry :
         MenuBarMenu::entries(status, m_shown.offered, int(m_shown.updates.size()), m_shown.updateChecker)) {
        switch (entry) {
        case MenuBarMenu::Entry::statusLine: menu.addAction(literal(status.line))->setEnabled(false); break;
        case MenuBarMenu::Entry::finishSetup: addItem(entry, m_parts.showSetup); break;
        case MenuBarMenu::Entry::modelUpdate: {
            if (update >= updates.size()) break;
            const auto& [name, files] = updates[update++];
            auto item = std::make_unique<ModelUpdateMenuItem>(name, *files);
            QAction* action = menu.addAction(QString());
            item->apply(*action);
            ModelUpdateMenuItem* raw = item.get();
            connect(raw, &ModelUpdateMenuItem::changed, action, [raw, action] { raw->apply(*action); });
            connect(action, &QAction::triggered, raw, [raw] { raw->trigger(); });
            m_updateItems.push_back(std::move(item));
            break;
        }
        case MenuBarMenu::Entry::stopRecording:
            addItem(entry, panelAction([](const CapsuleActions& actions) { actions.stop(); }));
            break;
        case MenuBarMenu::Entry::cancelDictation:
            addItem(entry, panelAction([](const CapsuleActions& actions) { actions.cancel(); }));
            break;
        case MenuBarMenu::Entry::copyLastTranscript: addItem(entry, m_parts.copyLastTranscript); break;
        case MenuBarMenu::Entry::resultTitle:
            if (status.result) menu.addAction(literal(status.result->title))->setEnabled(false);
            break;
        case MenuBarMenu::Entry::copyResult:
            addItem(entry, panelAction([](const CapsuleActions& actions) {
                        if (actions.copy) (*actions.copy)();
                    }));
            break;
        case MenuBarMenu::Entry::showResult:
            addItem(entry, panelAction([](const CapsuleActions& actions) {
                        if (actions.showInDictations) (*actions.showInDictations)();
                    }));
            break;
        case MenuBarMenu::Entry::retryTranscription:
            addItem(entry, panelAction([](const CapsuleActions& actions) {
                        if (actions.retry && actions.retry->run) actions.retry->run(std::nullopt);
                    }));
            break;
        case MenuBarMenu::Entry::dismissResult:
            addItem(entry, panelAction([](const CapsuleActions& actions) { actions.dismiss(); }));
            break;
        case MenuBarMenu::Entry::separator: menu.addSeparator(); break;
        case MenuBarMenu::Entry::contextPickers:
            m_contextActions.removeAll(nullptr);
            if (m_contextActions.isEmpty()) {
                const qsizetype before = menu.actions().size();
                m_contexts->fill(menu);
                for (qsizetype i = before; i < menu.actions().size(); ++i) m_contextActions << menu.actions().at(i);
            } else {
                for (QAction* action : std::as_const(m_contextActions)) menu.addAction(action);
            }
            break;
        case MenuBarMenu::Entry::languageMenu:
            if (!m_languageMenu) {
                m_languageMenu = new QMenu(&menu);
                m_languages->fill(*m_languageMenu);
            }
            menu.addAction(m_languageMenu->menuAction());
            break;
        case MenuBarMenu::Entry::openQuillora: addItem(entry, m_services.showMainWindow); break;
        case MenuBarMenu::Entry::settings: addItem(entry, m_services.showSettings); break;
        case MenuBarMenu::Entry::checkForUpdates:
            addItem(entry, [updates = m_parts.updates] {
                if (UpdateChecking* updater = updates()) updater->checkForUpdates();
            });
            break;
        case MenuBarMenu::Entry::quit: addItem(entry, m_services.quit); break;
        }
    }
}

}  // namespace quillora
