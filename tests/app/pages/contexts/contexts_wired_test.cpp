/*
 * Drives the contexts page through the controller that build() sets up, and checks that the two
 * agree. Contexts are saved to the defaults before build(), so the controller starts with them;
 * the page backend is then taken from that controller and shown in a scene. From there the tests
 * follow one piece of shared state at a time: the navigation's selected context, the new marks on
 * learned terms, and the application reported to the permissions object.
 */
#include "app/pages/wired_pages_fixture.h"
#include "context/contexts_model.h"

namespace quillora::test {
namespace {

class ContextsWired : public WiredPages {
protected:
    // The data path is set in the constructor, so it is in place before a test body calls build().
    ContextsWired() { data = QStringLiteral(QUILLORA_TEST_DATA); }
};

TEST_F(ContextsWired, TheSelectionIsTheNavigationsBothWays) {
    const Context atlas = makeContext(Context::Group::project, "Atlas");
    QList<Context> seeded{atlas};
    // The list order matters further down: index 0 is the project, 1 is Design team and 2 is
    // Family.
    for (const char* name : {"Design team", "Family"}) seeded << makeChat(name, "com.tinyspeck.slackmacgap", name);
    ContextStore store(*defaults);
    store.contexts.append(seeded);
    ASSERT_TRUE(store.save(*defaults));
    build();
    ContextsViewBackend* page = controller->contextsPage();
    ASSERT_TRUE(page);
    EXPECT_EQ(controller->contextsPage(), page) << "one page backend for the window's life";
    auto& view = showPage(QStringLiteral("ContextsScene.qml"), page, {960, 720});
    EXPECT_TRUE(view.shown("allAppsPage"));
    view.saveBoth(QStringLiteral("contexts-wired"), QStringLiteral("ContextsView-all-apps"));

    // A destination chosen elsewhere (the menu, a link) shows its context.
    controller->navigation().setContext(atlas.id);
    view.settle();
    EXPECT_EQ(page->selectedID(), atlas.id);
    EXPECT_TRUE(view.shown("contextDetail"));
    view.saveBoth(QStringLiteral("contexts-wired"), QStringLiteral("ContextDetail-project"));

    // The sidebar's choice is the navigation's.
    view.click("allAppsRow");
    EXPECT_EQ(controller->navigation().context(), std::nullopt);
    const Context chat = seeded[1];
    // A chat's symbol sits where a context label puts one.
    auto* symbol = findItem(view.find("row-" + uuidText(chat.id)), QStringLiteral("chatSymbol"));
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->property("name").toString(), chat.symbol());
    view.click("row-" + uuidText(chat.id));
    EXPECT_EQ(controller->navigation().context(), chat.id);

    // Add Project edits the controller's contexts and selects the new one everywhere.
    view.click("addProject");
    // The selection was the chat's ID until this click, so it is the name looked up under the new
    // ID that proves the selection moved.
    const auto added = controller->navigation().context();
    ASSERT_TRUE(added);
    ASSERT_TRUE(controller->contexts().store()[*added].has_value());
    EXPECT_EQ(controller->contexts().store()[*added]->name, "New Project");
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST_F(ContextsWired, EveryVisitMarksWhatItShowedAsSeen) {
    build();
    const auto learned = [](const QString& text) {
        return Term(text, TermLearned{QDateTime(QDate(2026, 2, 27), QTime(9, 0), Qt::UTC), text.toLower(), std::nullopt,
                                      false, true});
    };
    controller->everywhere().replace({learned("Grafana")});
    showPage(QStringLiteral("ContextsScene.qml"), controller->contextsPage(), {960, 720});
    // Dropping the scenes ends the visit. The mark is read after that, so the test holds whether
    // the page clears it on opening or on closing.
    pageScenes.clear();
    ASSERT_EQ(controller->everywhere().terms().size(), 1);
    EXPECT_FALSE(controller->everywhere().terms()[0].learned->isNew);

    // The window shows the same page backend again later.
    controller->everywhere().replace({learned("Kubernetes")});
    auto& again = showPage(QStringLiteral("ContextsScene.qml"), controller->contextsPage(), {960, 720});
    EXPECT_TRUE(again.shown("allAppsPage"));
    pageScenes.clear();
    EXPECT_FALSE(controller->everywhere().terms()[0].learned->isNew);
}

TEST_F(ContextsWired, CheckNowLooksAtTheApplicationUsedBefore) {
    build();
    ContextsViewBackend* page = controller->contextsPage();
    // No activation has been reported yet, so there is no application to check.
    EXPECT_EQ(page->previousApp(), std::nullopt);
    AccessibilityApplication other;
    other.pid = 4242;
    other.bundleID = QStringLiteral("org.example.Editor");
    controller->permissions().appActivated(other);
    // Asked again after the activation: the page backend was made earlier and still has to see the
    // new application.
    const auto previous = page->previousApp();
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->bundleID, "org.example.Editor");
}

}  // namespace
}  // namespace quillora::test
