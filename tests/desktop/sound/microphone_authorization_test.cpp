#include "desktop/sound/microphone_authorization.h"

#include "support/pulse_suite.h"

namespace quillora {
namespace {

class MicrophoneAuthorizationTest : public test::PulseSuite {};

TEST_F(MicrophoneAuthorizationTest, IsGrantedWhileASoundServerAnswersAndOtherwiseNot) {
    EXPECT_TRUE(MicrophoneAuthorization::soundServer().isAuthorized());

    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/quillora/native");
    const bool withoutServer = MicrophoneAuthorization::soundServer().isAuthorized();
    qputenv("PULSE_SERVER", server);
    EXPECT_FALSE(withoutServer);

    EXPECT_FALSE(MicrophoneAuthorization([] { return false; }).isAuthorized());
}

}  // namespace
}  // namespace quillora
