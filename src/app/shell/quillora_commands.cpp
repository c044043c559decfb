#include "app/shell/quillora_commands.h"

#include "kit/common/links.h"

#include <QCoreApplication>
#include <QVariantMap>

namespace quillora {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("QuilloraCommands", text); }

}  // namespace

std::vector<QuilloraCommands::Menu> QuilloraCommands::menus(const Services& services) {
    auto show = [services](Destination destination) {
        return [services, destination] {
            if (services.show) services.show(destination);
        };
    };
    auto open = [services](const QUrl& url) {
        return [services, url] {
            if (services.openUrl) services.openUrl(url);
        };
    };

    Menu application{QStringLiteral("Quillora"), {}};
    if (services.checkForUpdates) application.items.push_back({tr("Check for Updates…"), {}, services.checkForUpdates});
    application.items.push_back(
        {tr("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), show(Destination::settings())});
    application.items.push_back({{}, {}, {}, true});
    application.items.push_back({tr("Quit Quillora"), QKeySequence(Qt::CTRL | Qt::Key_Q), [services] {
                                     if (services.quit) services.quit();
                                 }});

    Menu file{tr("File"), {{tr("Open…"), QKeySequence(Qt::CTRL | Qt::Key_O), [services] {
                                if (services.chooseFilesToImport) services.chooseFilesToImport();
                            }}}};

    // Learning has no key of its own; Setup asks the controller, which may refuse.
    Menu go{tr("Go"),
            {{tr("Dictations"), QKeySequence(Qt::CTRL | Qt::Key_1), show(Destination::dictations())},
             {tr("Recordings"), QKeySequence(Qt::CTRL | Qt::Key_2), show(Destination::recordings())},
             {tr("Contexts"), QKeySequence(Qt::CTRL | Qt::Key_3), show(Destination::contexts())},
             {tr("Setup"), QKeySequence(Qt::CTRL | Qt::Key_4), [services] {
                  if (services.showSetup) services.showSetup();
              }}}};

    Menu help{tr("Help"),
              {{tr("Quillora Website"), {}, open(Links::website())},
               {tr("Release Notes"), {}, open(Links::releases())},
               {tr("Privacy Statement"), {}, open(Links::privacy())},
               {{}, {}, {}, true},
               {tr("Contact Support…"), {}, open(Links::support())}}};

    return {application, file, go, help};
}

QuilloraCommandsModel::QuilloraCommandsModel(QuilloraCommands::Services services, QObject* parent)
    : QObject(parent), m_menus(QuilloraCommands::menus(services)) {}

void QuilloraCommandsModel::setServices(QuilloraCommands::Services services) {
    m_menus = QuilloraCommands::menus(services);
    Q_EMIT menusChanged();
}

void QuilloraCommandsModel::clear() {
    m_menus.clear();
    Q_EMIT menusChanged();
}

QVariantList QuilloraCommandsModel::menuList() const {
    QVariantList menus;
    for (const auto& menu : m_menus) {
        QVariantList items;
        for (const auto& item : menu.items)
            items.push_back(
                QVariantMap{{QStringLiteral("title"), item.title},
                            {QStringLiteral("shortcut"), item.shortcut.toString(QKeySequence::PortableText)},
                            {QStringLiteral("shortcutText"), item.shortcut.toString(QKeySequence::NativeText)},
                            {QStringLiteral("separator"), item.separator}});
        menus.push_back(QVariantMap{{QStringLiteral("title"), menu.title}, {QStringLiteral("items"), items}});
    }
    return menus;
}

void QuilloraCommandsModel::trigger(int menu, int item) {
    if (menu < 0 || menu >= int(m_menus.size())) return;
    const auto& items = m_menus[std::size_t(menu)].items;
    if (item < 0 || item >= int(items.size())) return;
    // A copy: the action may rebuild the list.
    const auto action = items[std::size_t(item)].action;
    if (action) action();
}

}  // namespace quillora
