#include "app/pages/settings/grant_row_backend.h"
#include "app/pages/settings/grant_texts.h"
#include "app/pages/settings/language_model_settings_backend.h"
#include "app/pages/settings/model_files_texts.h"
#include "foundation/defaults.h"
#include "settings_view_support.h"
#include "speech/small_model.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

GrantSet everyGrant() {
    GrantSet all;
    for (const Grant grant : allGrants) all.insert(grant);
    return all;
}

TEST(GrantRowDetail, NamesOnlyAPrerequisiteOtherThanItsOwnSwitch) {
    Capabilities on;
    on.permissions = {true, true};
    on.grants = Grants(everyGrant());
    for (const Grant grant : allGrants)
        EXPECT_EQ(GrantRowBackend::detail(grant, on, false), GrantTexts::summary(grant));

    Capabilities off;
    off.permissions = {true, true};
    off.grants = Grants(GrantSet{}, everyGrant());
    QStringList noted;
    for (const Grant grant : allGrants)
        if (GrantRowBackend::detail(grant, off, false) != GrantTexts::summary(grant)) noted << GrantTexts::title(grant);
    EXPECT_EQ(noted, (QStringList{"Read a conversation’s language", "Notice edits after pasting",
                                  "Learn from your edits", "Pick what you’re writing"}));
    EXPECT_EQ(GrantRowBackend::detail(Grant::learnFromEdits, off, false),
              "Requires “Remember where you dictate”, which is off. " + GrantTexts::summary(Grant::learnFromEdits));
    EXPECT_EQ(GrantRowBackend::detail(Grant::modelResolver, off, true),
              "Requires “Local language model”, which is off. " + GrantTexts::detail(Grant::modelResolver) +
                  " When off: " + GrantTexts::whenOff(Grant::modelResolver));

    Capabilities noAccessibility = on;
    noAccessibility.permissions.accessibility = false;
    EXPECT_EQ(GrantRowBackend::detail(Grant::detectFromWindow, noAccessibility, false),
              "Requires Accessibility, which is off. " + GrantTexts::summary(Grant::detectFromWindow));
    noAccessibility.grants.set(Grant::detectFromWindow, false);
    EXPECT_EQ(GrantRowBackend::detail(Grant::detectFromWindow, noAccessibility, false),
              GrantTexts::summary(Grant::detectFromWindow));
    EXPECT_TRUE(GrantRowBackend::detail(Grant::readConversations, noAccessibility, false)
                    .startsWith("Requires “Read the window you dictate into”, which is off. "));
}

class PrivacySettingsView : public ::testing::Test {
protected:
    test::TempFolder root;
    test::SmallModel model{ModelSpec::language(), 20'000};
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    PrivacyModel privacy{*defaults};
    PermissionState permissions;
};

TEST_F(PrivacySettingsView, ShowsNotesOpenSetupAndTheOfferToDeleteReadyFiles) {
    model.install(root.path());
    auto files = model.files(root.path());
    files->check(false);
    ASSERT_TRUE(test::waitUntil([&] { return files->ready(); }, std::chrono::seconds(20)));
    privacy.setGrants(Grants(everyGrant()));
    permissions.setAccessibility(false);
    test::SettingsScene view(QStringLiteral(QUILLORA_TEST_DATA "/settings/PrivacySettingsScene.qml"),
                             {{"privacy", QVariant::fromValue(&privacy)},
                              {"permissions", QVariant::fromValue(&permissions)},
                              {"files", QVariant::fromValue(files.get())}},
                             {760, 1040});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();
    auto* window = view.find("grantRow-detectFromWindow");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->property("detail").toString().startsWith("Requires Accessibility, which is off. "));
    EXPECT_TRUE(window->findChild<QQuickItem*>("grantOpenSetup")->isVisible());
    view.save("PrivacySettings-no-accessibility");

    permissions.setAccessibility(true);
    privacy.setGrants(Grants(GrantSet{}, everyGrant()));
    view.settle();
    EXPECT_FALSE(window->findChild<QQuickItem*>("grantOpenSetup")->isVisible());
    view.save("PrivacySettings-all-off");

    // Expanding keeps the note and shows the long text.
    auto* conversations = view.find("grantRow-readConversations");
    conversations->property("backend").value<GrantRowBackend*>()->setExpanded(true);
    view.settle();
    EXPECT_TRUE(conversations->property("detail").toString().contains(" When off: "));
    EXPECT_TRUE(conversations->property("detail").toString().startsWith("Requires “Read the window you dictate into”"));

    // Turning the language model off while its files are ready offers to delete them.
    privacy.setGrant(Grant::languageModel, true);
    auto* languageModel = view.find("grantRow-languageModel")->property("backend").value<GrantRowBackend*>();
    languageModel->set(false);
    view.settle();
    EXPECT_TRUE(languageModel->offeringDelete());
    EXPECT_EQ(languageModel->deleteMessage(),
              "They take " + fileSize(files->bytes()) + ". Kept, the model is ready again as soon as you allow it.");
    view.save("PrivacySettings-delete-offer");
    view.click("keepFiles");
    EXPECT_FALSE(languageModel->offeringDelete());
    EXPECT_TRUE(files->ready());
    EXPECT_FALSE(privacy.grants().value(Grant::languageModel));

    // Another grant never offers it.
    auto* window2 = view.find("grantRow-detectFromWindow")->property("backend").value<GrantRowBackend*>();
    window2->set(false);
    EXPECT_FALSE(window2->offeringDelete());
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST_F(PrivacySettingsView, TheLanguageModelRowsFollowTheGrantsAndTheFiles) {
    auto files = model.files(root.path());
    test::SettingsScene view(QStringLiteral(QUILLORA_TEST_DATA "/settings/LanguageModelSettingsScene.qml"),
                             {{"privacy", QVariant::fromValue(&privacy)}, {"files", QVariant::fromValue(files.get())}},
                             {720, 260});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();
    EXPECT_TRUE(view.shown("languageModelOffRow"));
    EXPECT_FALSE(view.shown("modelInMemoryRow"));
    EXPECT_EQ(view.find("languageModelOffRow")->property("detail").toString(),
              LanguageModelSettingsBackend::offDetail());
    view.save("LanguageModelSettings-not-allowed");

    view.click("languageModelAllow");
    EXPECT_TRUE(privacy.grants().value(Grant::languageModel));
    EXPECT_TRUE(view.shown("languageModelRow"));
    EXPECT_TRUE(view.shown("modelInMemoryRow"));
    EXPECT_TRUE(view.shown("languageModelDownload"));
    EXPECT_EQ(view.find("languageModelRow")->property("detail").toString(),
              ModelFilesTexts::languageModelStatus(*files));
    view.save("LanguageModelSettings-missing");

    auto* backend = view.find("languageModelSettings")->property("backend").value<LanguageModelSettingsBackend*>();
    backend->setLoading("keepLoaded");
    EXPECT_TRUE(privacy.grants().value(Grant::keepLanguageModelLoaded));
    backend->setLoading("whenDictating");
    EXPECT_FALSE(privacy.grants().value(Grant::keepLanguageModelLoaded));
    EXPECT_TRUE(privacy.grants().isDecided(Grant::keepLanguageModelLoaded));
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

}  // namespace
}  // namespace quillora
