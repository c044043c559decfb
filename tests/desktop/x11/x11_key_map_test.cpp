#include "desktop/x11/x11_key_map.h"

#include "support/xvfb_fixture.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(X11KeyMap, MapsEveryStoredKeyToAnXKeyAndBack) {
    int mapped = 0;
    for (std::uint16_t code = 0; code < 128; ++code) {
        const auto x = X11KeyMap::xKeycode(code);
        if (!x) continue;
        ++mapped;
        EXPECT_EQ(X11KeyMap::virtualKey(*x), code) << code;
    }
    EXPECT_GT(mapped, 100);
    EXPECT_FALSE(X11KeyMap::xKeycode(63)) << "X11 never sees Fn";
    EXPECT_GE(X11KeyMap::virtualKeyOrUnmapped(255), 128) << "a key without a stored code is never a valid key";
}

TEST(X11KeyMap, ModifierKeysAndMasksFollowTheirSides) {
    const struct {
        std::uint16_t code;
        ShortcutModifiers flag;
    } keys[] = {{59, ShortcutModifiers::control()}, {62, ShortcutModifiers::control()},
                {58, ShortcutModifiers::option()},  {61, ShortcutModifiers::option()},
                {56, ShortcutModifiers::shift()},   {60, ShortcutModifiers::shift()},
                {55, ShortcutModifiers::command()}, {54, ShortcutModifiers::command()}};
    for (const auto& k : keys) {
        const auto x = *X11KeyMap::xKeycode(k.code);
        EXPECT_TRUE(X11KeyMap::isModifierKey(x)) << k.code;
        EXPECT_EQ(X11KeyMap::modifierFlag(x), k.flag) << k.code;
    }
    EXPECT_TRUE(X11KeyMap::isModifierKey(*X11KeyMap::xKeycode(57))) << "Caps Lock";
    EXPECT_TRUE(X11KeyMap::modifierFlag(*X11KeyMap::xKeycode(57)).isEmpty());
    const auto all = ShortcutModifiers(0x1E0000);
    EXPECT_EQ(X11KeyMap::toXState(all),
              std::uint16_t(X11KeyMap::shiftMask | X11KeyMap::controlMask | X11KeyMap::mod1Mask | X11KeyMap::mod4Mask));
    EXPECT_EQ(X11KeyMap::fromXState(*X11KeyMap::toXState(all) | X11KeyMap::lockMask | X11KeyMap::mod2Mask), all);
    EXPECT_FALSE(X11KeyMap::toXState(ShortcutModifiers::function()));
}

TEST(X11KeyNames, NamesKeysFromTheServersLayoutOrTheDefaultOne) {
    test::XvfbFixture server;
    ASSERT_TRUE(server.isRunning());
    const X11KeyNames fromServer(server.display());
    const X11KeyNames fallback(QStringLiteral(":999"));
    const struct {
        std::uint16_t code;
        const char* name;
    } names[] = {{49, "Space"},  {0, "A"},      {40, "K"}, {96, "F5"},
                 {36, "Return"}, {123, "Left"}, {18, "1"}, {63, "Key 63"}};
    for (const auto& n : names) {
        EXPECT_EQ(fromServer.keyName(n.code), QString::fromLatin1(n.name)) << n.code;
        EXPECT_EQ(fallback.keyName(n.code), QString::fromLatin1(n.name)) << n.code;
    }
}

}  // namespace
}  // namespace quillora
