/*
 * Checks how AppProject finds the project name an app displays, using accessibility trees held in
 * memory. Each test builds a Tree by value and wraps it in a TreeNode, mostly through shown(),
 * with a bundle id that selects the search rule. The root and its descendants share one counter of
 * nodes whose children were read, so a test can bound the work done as well as check the answer.
 */
#include "context/contexts/app_project.h"

#include "context/contexts/ax_tree.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

using test::group;
using test::node;
using test::Tree;
using test::TreeNode;
using test::withSubrole;

const QString codex = QStringLiteral("com.openai.codex");
const QString claude = QStringLiteral("com.anthropic.claudefordesktop");

Tree popUp(const QString& label) { return node(QStringLiteral("PopUpButton"), label); }

// The TreeNode is a temporary, so its counter is lost on return; a test that checks opened() has
// to keep its own root.
std::optional<QString> shown(Tree tree, const QString& bundleID) {
    return AppProject::name(TreeNode(std::move(tree)), bundleID);
}

TEST(AppProject, CodexShowsTheProjectOnAPopUpButton) {
    EXPECT_EQ(shown(group({group({popUp(QStringLiteral("Project: Quillora"))})}), codex), QStringLiteral("Quillora"));
    // Exactly the prefix: an empty name, which is still a name.
    EXPECT_EQ(shown(group({popUp(QStringLiteral("Project: "))}), codex), QString());
    // Another role with the same label does not count; the search goes on to the button.
    EXPECT_EQ(shown(group({node(QStringLiteral("StaticText"), QStringLiteral("Project: Wrong")),
                           popUp(QStringLiteral("Project: Right"))}),
                    codex),
              QStringLiteral("Right"));
    EXPECT_EQ(shown(group({node(QStringLiteral("StaticText"), QStringLiteral("Project: Wrong"))}), codex),
              std::nullopt);
}

TEST(AppProject, ClaudeTakesTheFirstProjectButtonAfterTheRenameControl) {
    const Tree rename = node(QStringLiteral("Button"), QStringLiteral("Chat about walks, rename session"));
    // After the rename control come a plain button, a pop-up without a label and a pop-up for the
    // chat's own options. None of them is taken; the fourth sibling after the control gives the
    // name.
    EXPECT_EQ(shown(group({group({rename, node(QStringLiteral("Button"), QStringLiteral("Share")), popUp(QString()),
                                  popUp(QStringLiteral("More options for Chat about walks")),
                                  popUp(QStringLiteral("quillora-linux"))})}),
                    claude),
              QStringLiteral("quillora-linux"));
    // Only the rename control's own siblings count, not buttons elsewhere.
    EXPECT_EQ(
        shown(group({group({popUp(QStringLiteral("Elsewhere")), rename}), popUp(QStringLiteral("After"))}), claude),
        std::nullopt);
    // Without a rename control there is no place to start from, so even a lone labelled pop-up
    // gives nothing.
    EXPECT_EQ(shown(group({popUp(QStringLiteral("quillora"))}), claude), std::nullopt);
}

TEST(AppProject, OtherAppsGiveNoneWithoutReadingTheTree) {
    TreeNode root(group({popUp(QStringLiteral("Project: Quillora"))}));
    EXPECT_EQ(AppProject::name(root, QStringLiteral("org.gnome.TextEditor")), std::nullopt);
    // The tree holds a label the codex rule would accept, so zero shows that the bundle id is
    // turned down before children() is called.
    EXPECT_EQ(root.opened(), 0);
}

TEST(AppProject, SidePanelsAreNotSearched) {
    const Tree panel =
        withSubrole(group({popUp(QStringLiteral("Project: Hidden"))}), QStringLiteral("LandmarkComplementary"));
    EXPECT_EQ(shown(group({panel}), codex), std::nullopt);
    const Tree navigation =
        withSubrole(group({popUp(QStringLiteral("Project: Shown"))}), QStringLiteral("LandmarkNavigation"));
    EXPECT_EQ(shown(group({navigation}), codex), QStringLiteral("Shown"));
}

TEST(AppProject, SearchesAtMost3000NodesRootIncluded) {
    // Root, then 2998 empty nodes, then the marker as node 3000; one more filler moves it to 3001.
    const auto tree = [](int fillers) {
        std::vector<Tree> children(std::size_t(fillers), node(QStringLiteral("Group")));
        children.push_back(popUp(QStringLiteral("Project: Deep")));
        return group(std::move(children));
    };
    EXPECT_EQ(shown(tree(2998), codex), QStringLiteral("Deep"));
    EXPECT_EQ(shown(tree(2999), codex), std::nullopt);
    // A negative limit visits nothing, not even the root, although the predicate accepts every
    // node.
    EXPECT_EQ(AppProject::first(TreeNode(group()), -4, [](const AXNode&) { return true; }), std::nullopt);
    // A limit of 1 still covers the root, and a match there has nothing following it.
    const auto root = AppProject::first(TreeNode(group()), 1, [](const AXNode&) { return true; });
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->following.empty());
}

TEST(AppProject, ACancelledSearchEndsWithin100Nodes) {
    std::stop_source stop;
    stop.request_stop();
    std::vector<Tree> children(500, node(QStringLiteral("Group")));
    children.push_back(popUp(QStringLiteral("Project: Late")));
    TreeNode root(group(std::move(children)));
    EXPECT_EQ(AppProject::codex(root, stop.get_token()), std::nullopt);
    // The stop is requested before the search begins, yet up to 100 opened nodes are allowed, so
    // the token may be checked at intervals. The marker sits behind 500 fillers.
    EXPECT_LE(root.opened(), 100);
}

}  // namespace
}  // namespace quillora
