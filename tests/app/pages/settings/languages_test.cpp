#include "app/pages/settings/language_menu.h"
#include "app/pages/settings/languages_sheet_backend.h"
#include "settings_view_support.h"
#include "speech/small_model.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

QStringList titles(const LanguageMenu& menu) {
    QStringList list;
    for (const auto& item : menu.items())
        list << (item.separator ? QStringLiteral("—") : item.title + (item.checked ? "*" : ""));
    return list;
}

TEST(LanguageMenu, ListsAutomaticAndTheChosenLanguagesOnlyWhenThereAreSeveral) {
    LanguageSettings settings({Language::english});
    LanguageMenu menu(settings);
    EXPECT_FALSE(menu.present());
    EXPECT_TRUE(menu.items().empty());

    settings.setLanguages({Language::german, Language::english});
    EXPECT_EQ(titles(menu), (QStringList{"Automatic*", "—", "German", "English"}));
    menu.choose(menu.items()[3]);
    EXPECT_EQ(settings.pinnedLanguage(), Language::english);
    EXPECT_EQ(titles(menu), (QStringList{"Automatic", "—", "German", "English*"}));
    menu.choose(menu.items().front());
    EXPECT_EQ(settings.pinnedLanguage(), std::nullopt);

    // Removing the pinned language unpins it; one language left hides the menu.
    settings.setPinnedLanguage(Language::english);
    settings.setLanguages({Language::german, Language::french});
    EXPECT_EQ(titles(menu), (QStringList{"Automatic*", "—", "German", "French"}));
    settings.setLanguages({Language::german});
    EXPECT_FALSE(menu.present());
}

TEST(LanguagesSheetBackend, OffersTheOthersInCollationOrderAndEditsTheList) {
    const auto english = QLocale(QLocale::English, QLocale::UnitedStates);
    const auto available = LanguagesSheetBackend::available({Language::english}, english);
    ASSERT_EQ(available.size(), Language::supported().size() - 1);
    EXPECT_FALSE(available.contains(Language::english));
    for (qsizetype i = 1; i < available.size(); ++i)
        EXPECT_LE(available[i - 1].displayName(english).localeAwareCompare(available[i].displayName(english)), 0)
            << available[i - 1].code.toStdString() << " " << available[i].code.toStdString();
    QList<Language> all = Language::supported();
    EXPECT_TRUE(LanguagesSheetBackend::available(all, english).isEmpty());

    LanguageSettings settings({Language::english});
    LanguagesSheetBackend backend;
    backend.setSettings(&settings);
    EXPECT_FALSE(backend.canRemove());
    backend.remove(Language::english.code);
    EXPECT_EQ(settings.languages(), QList<Language>{Language::english});
    backend.add(Language::german.code);
    EXPECT_EQ(settings.languages(), (QList<Language>{Language::english, Language::german}));
    backend.move(1, 0);
    EXPECT_EQ(settings.languages(), (QList<Language>{Language::german, Language::english}));
    EXPECT_EQ(backend.height(), 420);
    backend.add(Language::armenian.code);
    EXPECT_EQ(backend.height(), 560);
    EXPECT_TRUE(backend.showsNote());
    EXPECT_EQ(backend.ownModelNote(),
              "Quillora uses Armenian when you pin it from the tray menu or a context sets it; otherwise it recognizes "
              "which of your other languages you speak.");
}

TEST(LanguagesSheetView, ShowsTheListTheArmenianBlockAndTheAddMenu) {
    test::TempFolder root;
    test::SmallModel adapter{ModelSpec::armenianAdapter(), 20'000};
    auto files = adapter.files(root.path());
    LanguageSettings settings({Language::english});
    test::SettingsScene view(
        QStringLiteral(QUILLORA_TEST_DATA "/settings/LanguagesSheetScene.qml"),
        {{"settings", QVariant::fromValue(&settings)}, {"armenian", QVariant::fromValue(files.get())}}, {600, 640});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();
    EXPECT_TRUE(view.shown("languageRow-en"));
    EXPECT_FALSE(view.find("languageRemove")->isEnabled());
    EXPECT_FALSE(view.shown("armenianBlock"));
    EXPECT_TRUE(view.find("addLanguage")->isEnabled());
    view.save("LanguagesSheet-one");

    settings.setLanguages({Language::english, Language::armenian});
    view.settle();
    EXPECT_TRUE(view.shown("armenianBlock"));
    EXPECT_TRUE(view.shown("ownModelNote"));
    EXPECT_TRUE(view.text("settingRowDetail").endsWith(" Not downloaded."));
    view.save("LanguagesSheet-armenian");

    settings.setLanguages({Language::armenian});
    view.settle();
    EXPECT_TRUE(view.shown("armenianBlock"));
    EXPECT_FALSE(view.shown("ownModelNote"));

    view.click("addLanguage");
    view.save("LanguagesSheet-add-menu");
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

}  // namespace
}  // namespace quillora
