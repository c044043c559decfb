#include "app/flow/dictation_services.h"
#include "desktop/accessibility/accessibility_suite.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

// The dictation's readers and names over a real application on the accessibility bus: the test
// application, named "Test Notes" by its desktop entry.
class SystemWindowReaderTest : public test::AccessibilitySuite {
protected:
    SystemWindowReader reader;
    RunningApps apps;
};

TEST_F(SystemWindowReaderTest, ReadsTheFrontWindowItsFieldAndNamesItsApplication) {
    ASSERT_EQ(app().send("title " + test::AccessibilityTestApp::encoded(QStringLiteral("Letter — draft"))), "ok");
    ASSERT_TRUE(app().setText("line", QStringLiteral("Dear Ann, thanks")));
    ASSERT_TRUE(app().focus("line"));
    ASSERT_TRUE(app().select("line", 9, 0));
    std::optional<FocusedWindow> window;
    ASSERT_TRUE(eventually([&] {
        window = run(reader.focusedWindow());
        return window && window->title == QStringLiteral("Letter — draft");
    }));
    EXPECT_EQ(window->bundleID, QStringLiteral("quillora-test-app"));
    std::optional<FieldText> field;
    ASSERT_TRUE(eventually([&] {
        field = run(reader.fieldText());
        return field && field->window.selection == FieldRange{9, 9};
    }));
    EXPECT_EQ(field->before, QStringLiteral("Dear Ann,"));
    EXPECT_EQ(field->selected, QString());
    EXPECT_EQ(field->after, QStringLiteral(" thanks"));

    EXPECT_EQ(apps.frontmost(), QStringLiteral("Test Notes"));
    EXPECT_EQ(apps.name(window->bundleID), QStringLiteral("Test Notes"));
    // No running application answers to this id: it names itself.
    EXPECT_EQ(apps.name(QStringLiteral("org.example.Gone")), QStringLiteral("org.example.Gone"));
}

TEST_F(SystemWindowReaderTest, APasswordFieldIsNeverRead) {
    ASSERT_TRUE(app().setText("line", QStringLiteral("visible")));
    ASSERT_TRUE(app().focus("line"));
    ASSERT_TRUE(eventually([&] { return run(reader.fieldText()).has_value(); }));
    ASSERT_TRUE(app().focus("password"));
    EXPECT_TRUE(eventually([&] { return !run(reader.fieldText()).has_value(); }));
    // The window itself is still read, and still named.
    EXPECT_TRUE(run(reader.focusedWindow()).has_value());
    EXPECT_EQ(apps.frontmost(), QStringLiteral("Test Notes"));
    app().focus("line");
}

}  // namespace
}  // namespace quillora
