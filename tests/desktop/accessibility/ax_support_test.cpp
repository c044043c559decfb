#include "desktop/accessibility/ax_support.h"

#include "accessibility_suite.h"
#include "desktop/accessibility/accessibility_application.h"
#include "desktop/accessibility/accessibility_bus.h"
#include "desktop/accessibility/ax_attributes.h"
#include "desktop/accessibility/live_ax_node.h"
#include "desktop/x11/x11_workspace.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace quillora {
namespace {

class AXSupportTest : public test::AccessibilitySuite {};

TEST_F(AXSupportTest, FindsTheFrontmostApplicationWithItsDesktopEntry) {
    ASSERT_TRUE(app().focus("line"));
    X11Workspace workspace;
    const auto front = AXSupport::frontmostApp({}, *bus(), workspace);
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, app().pid());
    EXPECT_EQ(front->bundleID, QStringLiteral("quillora-test-app"));
    EXPECT_FALSE(AXSupport::frontmostApp({QStringLiteral("quillora-test-app")}, *bus(), workspace));
    const auto running = workspace.frontmost();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->name, QStringLiteral("Test Notes"));
    EXPECT_TRUE(running->launchDate);
}

TEST_F(AXSupportTest, TheDictationApplicationInFrontIsNoFrontmostApplication) {
    X11Workspace workspace;
    const auto window = fixture().createWindow(::getpid(), "quillora");
    fixture().activate(window);
    EXPECT_FALSE(AXSupport::frontmostApp({}, *bus(), workspace));
    fixture().forget(window);
}

TEST_F(AXSupportTest, ReadsTheFocusedLineEditAsATextField) {
    ASSERT_TRUE(app().setText("line", QStringLiteral("ab😀cd")));
    ASSERT_TRUE(app().focus("line"));
    const auto root = AXSupport::application(*bus(), qint32(app().pid()), 0.3f);
    ASSERT_TRUE(root);
    std::optional<AXElement> field;
    ASSERT_TRUE(eventually([&] {
        field = AXSupport::element(*bus(), *root, QStringLiteral("AXFocusedUIElement"));
        return field && AXSupport::attribute(*bus(), *field, QStringLiteral("AXRole")) ==
                            QVariant(QStringLiteral("AXTextField"));
    }));
    EXPECT_EQ(AXSupport::attribute(*bus(), *field, QStringLiteral("AXNumberOfCharacters"))->toLongLong(), 6);
    EXPECT_EQ(AXSupport::attribute(*bus(), *field, QStringLiteral("AXValue"))->toString(), QStringLiteral("ab😀cd"));
    ASSERT_TRUE(app().select("line", 2, 2));
    const auto range = AXSupport::attribute(*bus(), *field, QStringLiteral("AXSelectedTextRange"));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->value<AXRange>(), (AXRange{2, 2}));
    EXPECT_EQ(AXAttributes::stringForRange(*bus(), *field, {2, 2}).value.toString(), QStringLiteral("😀"));
    EXPECT_FALSE(AXSupport::attribute(*bus(), *field, QStringLiteral("AXSubrole")));
}

TEST_F(AXSupportTest, TellsTheTextAreaPasswordAndButtonApart) {
    const auto root = AXSupport::application(*bus(), qint32(app().pid()), 0.3f);
    ASSERT_TRUE(root);
    const auto focusedRole = [&](const char* widget) {
        app().focus(widget);
        QString role;
        eventually([&] {
            const auto field = AXSupport::element(*bus(), *root, QStringLiteral("AXFocusedUIElement"));
            if (!field) return false;
            const auto name = AXSupport::attribute(*bus(), *field, QStringLiteral("AXTitle"));
            if (!name || name->toString() != QString::fromLatin1(widget == QByteArray("button") ? "Send" : widget))
                return false;
            role = AXSupport::attribute(*bus(), *field, QStringLiteral("AXRole")).value_or(QVariant()).toString();
            const auto subrole = AXSupport::attribute(*bus(), *field, QStringLiteral("AXSubrole"));
            if (subrole) role += u'/' + subrole->toString();
            return true;
        });
        return role;
    };
    EXPECT_EQ(focusedRole("area"), QStringLiteral("AXTextArea"));
    EXPECT_EQ(focusedRole("password"), QStringLiteral("AXTextField/AXSecureTextField"));
    EXPECT_EQ(focusedRole("button"), QStringLiteral("AXButton"));
}

TEST_F(AXSupportTest, LiveNodesPresentTheWindowTree) {
    const auto root = AXSupport::application(*bus(), qint32(app().pid()), 0.3f);
    ASSERT_TRUE(root);
    const auto window = AXSupport::element(*bus(), *root, QStringLiteral("AXFocusedWindow"));
    ASSERT_TRUE(window);
    LiveAXNode node(bus(), *window);
    EXPECT_FALSE(node.role().isEmpty());
    EXPECT_EQ(node.label(), QStringLiteral("Test Notes"));
    QStringList labels;
    std::function<void(const AXNode&)> walk = [&](const AXNode& n) {
        for (const auto& child : n.children()) {
            labels << child->label();
            walk(*child);
        }
    };
    walk(node);
    EXPECT_TRUE(labels.contains(QStringLiteral("Send")));
    EXPECT_TRUE(LiveAXNode(bus(), {root->service, QStringLiteral("/no/such/object")}).children().empty());
}

TEST(AXAttributes, OnlyEditableTextRolesComboBoxesAndTerminalsAreFields) {
    using namespace AXAttributes;
    const std::uint64_t editable = 1ull << State::editable;
    const std::uint64_t multiLine = 1ull << State::multiLine;
    const struct {
        quint32 role;
        std::uint64_t states;
        const char* name;
    } cases[] = {
        {Role::entry, editable, "AXTextField"},
        {Role::entry, 0, "AXStaticText"},
        {Role::text, editable, "AXTextField"},
        {Role::text, editable | multiLine, "AXTextArea"},
        {Role::text, multiLine, "AXStaticText"},
        {Role::documentText, editable, "AXTextArea"},
        {Role::paragraph, editable, "AXTextArea"},
        {Role::section, editable, "AXTextArea"},
        {Role::section, 0, "AXGroup"},
        {Role::comboBox, editable, "AXComboBox"},
        {Role::comboBox, 0, "AXPopUpButton"},
        {Role::passwordText, editable, "AXTextField"},
        {Role::terminal, 0, "AXTerminal"},
    };
    for (const auto& c : cases) EXPECT_EQ(roleName(c.role, c.states), QString::fromLatin1(c.name)) << c.role;
}

TEST(AccessibilityApplication, EqualOnlyWhenPidLaunchAndIdentifierAgree) {
    const auto launch = QDateTime::fromSecsSinceEpoch(1000);
    const AccessibilityApplication a(5, launch, QStringLiteral("x"));
    EXPECT_EQ(a, AccessibilityApplication(5, launch, QStringLiteral("x")));
    EXPECT_NE(a, AccessibilityApplication(5, launch.addSecs(1), QStringLiteral("x")));
    EXPECT_NE(a, AccessibilityApplication(5, std::nullopt, QStringLiteral("x")));
    EXPECT_EQ(AccessibilityApplication(5, std::nullopt, QStringLiteral("x")),
              AccessibilityApplication(5, std::nullopt, QStringLiteral("x")));
    EXPECT_EQ(AccessibilityApplication(X11Application{7, std::nullopt, {}, {}, 0}).bundleID, QStringLiteral("unknown"));
}

// A window of its own: the sidebar stays out of the other tests' window.
class FocusWalkTest : public test::AccessibilitySuite {};

// Qt reports the current item of every list focused, whether the list has the focus or not. A bus
// that saw no focus event (Quillora started after the field was focused) walks the window for the
// focus: it finds the field deep in its containers, not the list's item nearer the top.
TEST_F(FocusWalkTest, AListsCurrentItemOutsideTheFocusIsNotTheFocus) {
    ASSERT_EQ(app().send("sidebar"), "ok");
    ASSERT_TRUE(app().focus("nested"));
    AccessibilityBus fresh(fixture().sessionBusAddress());
    ASSERT_TRUE(eventually([&] { return fresh.isTrusted(); }));
    const auto root = AXSupport::application(fresh, qint32(app().pid()), 0.3f);
    ASSERT_TRUE(root);
    std::optional<AXElement> field;
    EXPECT_TRUE(eventually([&] {
        field = AXSupport::element(fresh, *root, QStringLiteral("AXFocusedUIElement"));
        return field &&
               AXSupport::attribute(fresh, *field, QStringLiteral("AXTitle")) == QVariant(QStringLiteral("nested"));
    })) << (field ? AXSupport::attribute(fresh, *field, QStringLiteral("AXRole")).value_or(QVariant()).toString()
                  : QStringLiteral("no focused element"))
               .toStdString();
    // Found once, it is asked first next time: the checks before a paste don't walk the window.
    const auto noted = fresh.lastFocused(root->service);
    ASSERT_TRUE(noted && field);
    EXPECT_EQ(noted->path, field->path);
}

}  // namespace
}  // namespace quillora
