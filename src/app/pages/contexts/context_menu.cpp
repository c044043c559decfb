#include "app/pages/contexts/context_menu.h"

#include "app/models/permission_state.h"
#include "app/models/privacy_model.h"
#include "context/contexts_model.h"

#include <QActionGroup>
#include <QMenu>

namespace quillora {

ContextMenu::ContextMenu(ContextsModel& contexts, PrivacyModel& privacy, PermissionState& permissions, QObject* parent)
    : QObject(parent), m_contexts(contexts), m_privacy(privacy), m_permissions(permissions) {
    connect(&m_contexts, &ContextsModel::storeChanged, this, &ContextMenu::changed);
    connect(&m_contexts, &ContextsModel::choicesChanged, this, &ContextMenu::changed);
    connect(&m_privacy, &PrivacyModel::grantsChanged, this, &ContextMenu::changed);
    connect(&m_permissions, &PermissionState::changed, this, &ContextMenu::changed);
    // Queued: a choice refills the menu from inside its own action's signal.
    connect(this, &ContextMenu::changed, this, &ContextMenu::refill, Qt::QueuedConnection);
}

QString ContextMenu::automaticTitle(const Availability& detection) {
    if (detection.isAvailable()) return QStringLiteral("Automatic");
    if (detection.reason()->kind() == Availability::Reason::Kind::notAllowed)
        return QStringLiteral("Automatic (detection off)");
    return QStringLiteral("Automatic (needs Accessibility)");
}

Availability ContextMenu::detection() const {
    Capabilities capabilities;
    capabilities.permissions = m_permissions.permissions();
    capabilities.grants = m_privacy.grants();
    return capabilities.projectDetection();
}

QList<ContextMenu::Submenu> ContextMenu::submenus() const {
    const QString automatic = automaticTitle(detection());
    const auto item = [](QString title, ContextChoice value, const ContextChoice& chosen, QString symbol = {}) {
        const bool checked = value == chosen;
        return Item{std::move(title), std::move(symbol), std::move(value), checked};
    };

    const ContextChoice writingChoice = m_contexts.choice(Context::Group::writing);
    Submenu writing{QStringLiteral("Writing Style"), Context::Group::writing, {}};
    writing.items << item(automatic, ContextChoice::automatic(), writingChoice) << Item{};
    for (const Context& context : m_contexts.store().group(Context::Group::writing))
        writing.items << item(context.name, ContextChoice::context(context.id), writingChoice,
                              symbol ? symbol(context) : QString());

    const ContextChoice projectChoice = m_contexts.choice(Context::Group::project);
    Submenu project{QStringLiteral("Project"), Context::Group::project, {}};
    project.items << item(automatic, ContextChoice::automatic(), projectChoice)
                  << item(QStringLiteral("No Project"), ContextChoice::nothing(), projectChoice);
    const auto projects = m_contexts.store().group(Context::Group::project);
    if (!projects.isEmpty()) project.items << Item{};
    for (const Context& context : projects)
        project.items << item(context.name, ContextChoice::context(context.id), projectChoice);
    return {writing, project};
}

void ContextMenu::choose(const ContextChoice& choice, Context::Group group) { m_contexts.choose(choice, group); }

void ContextMenu::fill(QMenu& menu) {
    for (const Submenu& submenu : submenus()) {
        auto* sub = menu.addMenu(submenu.title);
        m_submenus << sub;
    }
    refill();
}

void ContextMenu::refill() {
    m_submenus.removeAll(nullptr);
    const auto all = submenus();
    for (qsizetype i = 0; i < m_submenus.size(); ++i) {
        QMenu* menu = m_submenus.at(i);
        const Submenu& submenu = all.at(i % all.size());
        menu->clear();
        for (QObject* child : menu->children())
            if (qobject_cast<QActionGroup*>(child)) child->deleteLater();
        auto* group = new QActionGroup(menu);
        group->setExclusive(true);
        for (const Item& item : submenu.items) {
            if (item.isSeparator()) {
                menu->addSeparator();
                continue;
            }
            // Names are data: "&" must not become a mnemonic.
            auto* action = menu->addAction(QString(item.title).replace(u'&', QStringLiteral("&&")));
            action->setCheckable(true);
            action->setChecked(item.checked);
            action->setActionGroup(group);
            if (!item.symbol.isEmpty()) action->setProperty("symbol", item.symbol);
            const ContextChoice value = *item.value;
            const Context::Group target = submenu.group;
            connect(action, &QAction::triggered, this, [this, value, target] { choose(value, target); });
        }
    }
}

}  // namespace quillora
