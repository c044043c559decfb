#include "foundation/diagnostics.h"

#include <gtest/gtest.h>

using namespace quillora;

TEST(Diagnostics, ABareExecutableLogsUnderTheBuiltInSubsystem) {
    EXPECT_EQ(Diagnostics::subsystem(), "app.travun.quillora.Quillora");
    EXPECT_STREQ(Diagnostics::history().categoryName(), "app.travun.quillora.Quillora.History");
    EXPECT_STREQ(Diagnostics::timing().categoryName(), "app.travun.quillora.Quillora.Timing");
    EXPECT_EQ(&Diagnostics::audio(), &Diagnostics::audio());
}
