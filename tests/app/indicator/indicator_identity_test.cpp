/*
 * Checks the indicator's fixed texts and pictures: how a row of keycaps is spoken, the menu icons
 * as masks in two sizes, and the artwork that falls back to the idle menu image when its pose
 * gives a null image.
 */
#include "app/indicator/keycaps.h"
#include "app/indicator/pearl_identity.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(KeycapsTest, TheRowIsReadAsOneShortcutText) {
    EXPECT_EQ(Keycaps::spokenText({QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("Space")}),
              QStringLiteral("Shortcut: Control Alt Space"));
    EXPECT_EQ(Keycaps::spokenText({QStringLiteral("⌃"), QStringLiteral("⌥"), QStringLiteral("⇧"), QStringLiteral("⌘")}),
              QStringLiteral("Shortcut: Control Alt Shift Super"));
    // An empty row still gives the prefix with its trailing space.
    EXPECT_EQ(Keycaps::spokenText({}), QStringLiteral("Shortcut: "));
    Keycaps caps;
    // Symbols become words in the labels too, and a repeated key is kept.
    caps.setKeys({QStringLiteral("⇧"), QStringLiteral("⇧")});
    EXPECT_EQ(caps.labels(), (QStringList{QStringLiteral("Shift"), QStringLiteral("Shift")}));
}

TEST(PearlIdentityTest, MenuImagesAreBlackMasksAtOneAndTwoTimes) {
    for (const auto* icon : {&PearlIdentity::idle(), &PearlIdentity::transcribing(), &PearlIdentity::recording()}) {
        EXPECT_TRUE(icon->isMask());
        const auto sizes = icon->availableSizes();
        EXPECT_TRUE(sizes.contains(QSize(20, 20)));
        EXPECT_TRUE(sizes.contains(QSize(40, 40)));
    }
    // Compares addresses, not pictures: a fresh icon for each call would fail.
    EXPECT_EQ(&PearlIdentity::idle(), &PearlIdentity::idle());  // made once
    const auto image = PearlIdentity::menuImage(PearlMark::Phase::recording);
    ASSERT_EQ(image.size(), QSize(20, 20));
    const auto centre = image.pixelColor(10, 4);  // inside the disc, above the wave
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_EQ(centre.red(), 0);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
    // A scale of zero gives a null image.
    EXPECT_TRUE(PearlIdentity::menuImage(PearlMark::Phase::idle, 0).isNull());
}

TEST(PearlArtworkTest, WithoutAStillPoseTheArtworkIsTheIdleMenuImage) {
    const auto fallback = PearlArtwork::make([] { return QImage(); });
    EXPECT_EQ(fallback.size(), QSize(20, 20));
    // QImage's comparison also takes in the format, so both sides are converted to one first.
    EXPECT_EQ(fallback.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              PearlIdentity::menuImage(PearlMark::Phase::idle).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_FALSE(PearlArtwork::image().isNull());
    // Wider than the 20 pixel fallback, so the real pose was used.
    EXPECT_GT(PearlArtwork::image().width(), 20);
}

}  // namespace
}  // namespace quillora
