#include "kit/shortcut/stored_shortcut.h"

#include "foundation/defaults.h"

#include <gtest/gtest.h>

namespace quillora {
namespace {

TEST(StoredShortcut, WritesTheRecordWithExactBytesAndReadsItBack) {
    const struct {
        ShortcutBinding binding;
        const char* bytes;
    } cases[] = {
        {ShortcutBinding::initial, R"({"keyCode":49,"modifiers":786432})"},
        {ShortcutBinding(std::nullopt, ShortcutModifiers(0xC0000)), R"({"modifiers":786432})"},
        {ShortcutBinding(std::uint16_t(61), ShortcutModifiers::option()), R"({"keyCode":61,"modifiers":524288})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredShortcut::encode(c.binding), QByteArray(c.bytes));
        EXPECT_EQ(StoredShortcut::decode(c.bytes), c.binding);
    }
    EXPECT_EQ(StoredShortcut::decode(R"({"keyCode":null,"modifiers":786432})"),
              ShortcutBinding(std::nullopt, ShortcutModifiers(0xC0000)));
    for (const char* bad : {"not json", "[]", R"({"keyCode":49})", R"({"keyCode":70000,"modifiers":1})",
                            R"({"keyCode":"49","modifiers":786432})", R"({"modifiers":-1})"}) {
        EXPECT_FALSE(StoredShortcut::decode(bad).has_value()) << bad;
    }
}

struct LoadCase {
    const char* what;
    std::optional<const char*> stored;
    ShortcutBinding expected;
    std::optional<QString> message;
};

TEST(StoredShortcut, LoadingAStoredRecordAlwaysGivesAUsableBinding) {
    const LoadCase cases[] = {
        {"a Ctrl chord", R"({"modifiers":262144})", ShortcutBinding::initial,
         QStringLiteral("The stored shortcut can’t be used (a chord of fewer than two modifiers); using the default "
                        "until one is chosen")},
        {"not JSON", "{{", ShortcutBinding::initial,
         QStringLiteral("The stored shortcut couldn’t be read; using the default until one is chosen")},
        {"Shift+A", R"({"keyCode":0,"modifiers":131072})",
         ShortcutBinding(std::uint16_t(0), ShortcutModifiers::shift()),
         QStringLiteral("Kept the stored shortcut, which a new one couldn’t be set to")},
        {"the default with the Caps Lock bit", R"({"keyCode":49,"modifiers":851968})", ShortcutBinding::initial,
         std::nullopt},
        {"the default with an extra key", R"({"keyCode":49,"modifiers":786432,"extra":1})", ShortcutBinding::initial,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto defaults = Defaults::inMemory();
        defaults->set(StoredShortcut::key, QByteArray(*c.stored));
        int legacyCalls = 0;
        const auto loaded = StoredShortcut::load(*defaults, [&] {
            ++legacyCalls;
            return std::optional<ShortcutBinding>();
        });
        EXPECT_EQ(loaded.binding, c.expected);
        EXPECT_EQ(loaded.message, c.message);
        EXPECT_EQ(legacyCalls, 0);
        EXPECT_FALSE(defaults->contains(StoredShortcut::legacyMovedKey));
        EXPECT_EQ(defaults->dataValue(StoredShortcut::key), QByteArray(*c.stored));
    }
}

TEST(StoredShortcut, AFreshInstallationTriesTheEarlierShortcutOnce) {
    auto defaults = Defaults::inMemory();
    int calls = 0;
    auto nothingStored = [&] {
        ++calls;
        return std::optional<ShortcutBinding>();
    };
    auto first = StoredShortcut::load(*defaults, nothingStored);
    EXPECT_EQ(first.binding, ShortcutBinding::initial);
    EXPECT_FALSE(first.message);
    EXPECT_EQ(defaults->boolValue(StoredShortcut::legacyMovedKey), true);
    (void)StoredShortcut::load(*defaults, nothingStored);
    EXPECT_EQ(calls, 1);
}

TEST(StoredShortcut, AnEarlierShortcutIsMovedOrRefusedWithItsReason) {
    auto defaults = Defaults::inMemory();
    const ShortcutBinding ctrlAltD(std::uint16_t(2), ShortcutModifiers(0xC0000));
    const auto moved = StoredShortcut::load(*defaults, [&] { return std::optional(ctrlAltD); });
    EXPECT_EQ(moved.binding, ctrlAltD);
    EXPECT_EQ(defaults->dataValue(StoredShortcut::key), QByteArray(R"({"keyCode":2,"modifiers":786432})"));
    ASSERT_TRUE(moved.message);
    EXPECT_TRUE(moved.message->contains(QStringLiteral("Moved")));

    auto fresh = Defaults::inMemory();
    const auto refused = StoredShortcut::load(*fresh, [] { return std::optional(ShortcutBinding::functionAlone); });
    EXPECT_EQ(refused.binding, ShortcutBinding::initial);
    ASSERT_TRUE(refused.message);
    EXPECT_TRUE(refused.message->contains(QStringLiteral("(Fn alone)")));
    EXPECT_FALSE(fresh->contains(StoredShortcut::key));
}

}  // namespace
}  // namespace quillora
