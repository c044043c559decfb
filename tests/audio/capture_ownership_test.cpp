#include "audio/capture_ownership.h"

#include <gtest/gtest.h>

using namespace quillora;

TEST(CaptureOwnership, HoldsOneOwnerUntilThatSameOwnerReleases) {
    CaptureOwnership ownership;
    const CaptureIdentity a{QUuid::createUuid(), CapturePurpose::dictation};
    const CaptureIdentity b{QUuid::createUuid(), CapturePurpose::microphoneTest};

    ownership.release(a);  // nothing held: nothing happens
    EXPECT_TRUE(ownership.acquire(a));
    EXPECT_FALSE(ownership.acquire(a));  // not even the same owner twice
    ownership.release(b);
    EXPECT_FALSE(ownership.acquire(b));
    ownership.release({a.id, CapturePurpose::practice});  // right id, other purpose
    EXPECT_EQ(ownership.identity(), a);
    ownership.release(a);
    EXPECT_FALSE(ownership.identity());
    EXPECT_TRUE(ownership.acquire(b));
}
