#include "desktop/x11/x11_secure_input.h"

#include "desktop/shortcut/x11_test_client.h"
#include "support/xvfb_fixture.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(SecureInput, IsOnExactlyWhileAnotherClientHoldsTheKeyboard) {
    test::XvfbFixture server;
    ASSERT_TRUE(server.isRunning());
    EXPECT_FALSE(SecureInput::isEnabled(server.display()));
    EXPECT_FALSE(SecureInput::isEnabled(server.display())) << "checking left no grab of its own behind";
    {
        test::X11TestClient prompt(server.display());
        ASSERT_TRUE(prompt.grabKeyboard());
        EXPECT_TRUE(SecureInput::isEnabled(server.display()));
    }
    EXPECT_FALSE(SecureInput::isEnabled(server.display()));
    EXPECT_FALSE(SecureInput::isEnabled(QStringLiteral(":999")));
}

}  // namespace
}  // namespace quillora
