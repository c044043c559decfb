/*
 * Builds the language submenu from LanguageSettings and writes the user's choice back as the
 * pinned language. Both settings signals are passed on as changed(); fill() does not run by
 * itself, so the owner of the menu has to call it again then.
 */
#include "app/pages/settings/language_menu.h"

#include <QActionGroup>
#include <QMenu>

namespace quillora {

LanguageMenu::LanguageMenu(LanguageSettings& settings, QObject* parent) : QObject(parent), m_settings(&settings) {
    connect(&settings, &LanguageSettings::languagesChanged, this, &LanguageMenu::changed);
    connect(&settings, &LanguageSettings::pinChanged, this, &LanguageMenu::changed);
}

bool LanguageMenu::present() const { return m_settings && m_settings->languages().size() >= 2; }

std::vector<LanguageMenu::Item> LanguageMenu::items() const {
    if (!present()) return {};
    const auto pin = m_settings->pinnedLanguage();
    std::vector<Item> items;
    // Checked while nothing is pinned. With English and German chosen and German pinned, only the
    // German item is checked.
    items.push_back({QStringLiteral("Automatic"), false, !pin, std::nullopt});
    items.push_back({QString(), true, false, std::nullopt});
    for (const Language& language : m_settings->languages())
        items.push_back({language.name(QLocale()), false, pin == language, language});
    return items;
}

void LanguageMenu::choose(const Item& item) {
    if (!m_settings || item.separator) return;
    m_settings->setPinnedLanguage(item.language);
}

void LanguageMenu::fill(QMenu& menu) {
    menu.clear();
    menu.setTitle(title());
    menu.menuAction()->setVisible(present());
    auto* group = new QActionGroup(&menu);
    group->setExclusive(true);
    for (const Item& item : items()) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(item.title);
        action->setCheckable(true);
        action->setChecked(item.checked);
        group->addAction(action);
        // triggered fires on the user's action and not on setChecked(), so filling the menu pins
        // nothing. The item is captured by value because the list is gone after the loop.
        connect(action, &QAction::triggered, this, [this, item] { choose(item); });
    }
}

}  // namespace quillora
