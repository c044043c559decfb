#include "design/chip_look.h"
#include "design/pearl_action.h"
#include "design/setting_row_look.h"
#include "design_test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace quillora {
namespace {

using Style = PearlAction::Style;
using Size = PearlAction::ControlSize;

struct ActionCase {
    const char* name;
    PearlAction::Flags flags;
    PearlAction::Look look;
};

class PearlActionLooks : public ::testing::TestWithParam<ActionCase> {};

TEST_P(PearlActionLooks, ChoosesTheStyleTintAndSize) {
    EXPECT_EQ(PearlAction::look(GetParam().flags), GetParam().look);
}

// primary, inFloatingPanel, inRow, destructive, opaque (reduce transparency), increased contrast, solid
INSTANTIATE_TEST_SUITE_P(
    Table, PearlActionLooks,
    ::testing::Values(
        ActionCase{"CapsulePrimary",
                   {true, true, false, false, false, false, false},
                   {Style::panelPrimary, false, Size::large}},
        ActionCase{"CapsulePrimaryEverySetting",
                   {true, true, false, false, true, true, true},
                   {Style::panelPrimary, false, Size::large}},
        ActionCase{"WindowPrimary",
                   {true, false, false, false, false, false, false},
                   {Style::primaryGlass, false, Size::large}},
        ActionCase{"WindowPrimaryReducedTransparency",
                   {true, false, false, false, true, false, false},
                   {Style::primaryBordered, false, Size::large}},
        ActionCase{"WindowPrimaryIncreasedContrast",
                   {true, false, false, false, false, true, false},
                   {Style::primaryBordered, false, Size::large}},
        ActionCase{"WindowPrimaryInSolidSurfacesStaysGlass",
                   {true, false, false, false, false, false, true},
                   {Style::primaryGlass, false, Size::large}},
        ActionCase{"Secondary", {false, false, false, false, false, false, false}, {Style::glass, true, Size::large}},
        ActionCase{"SecondaryReducedTransparency",
                   {false, false, false, false, true, false, false},
                   {Style::bordered, true, Size::large}},
        ActionCase{"SecondaryIncreasedContrast",
                   {false, false, false, false, false, true, false},
                   {Style::bordered, true, Size::large}},
        ActionCase{"SecondaryInSolidSurfaces",
                   {false, false, false, false, false, false, true},
                   {Style::bordered, true, Size::large}},
        ActionCase{"SecondaryInFloatingPanel",
                   {false, true, false, false, false, false, false},
                   {Style::glass, true, Size::large}},
        ActionCase{"RowAction", {false, false, true, false, false, false, false}, {Style::glass, true, Size::regular}},
        ActionCase{"DestructiveRowActionLooksTheSame",
                   {false, false, true, true, false, false, false},
                   {Style::glass, true, Size::regular}}),
    [](const auto& info) { return std::string(info.param.name); });

class LooksTest : public ::testing::Test {
protected:
    test::DesignState state;
};

TEST_F(LooksTest, PanelPrimaryDisabledIsElevatedWithSecondaryTextAndNoPressedShade) {
    PearlAction action;
    action.setPrimary(true);
    action.setInFloatingPanel(true);
    auto* design = QuilloraDesign::shared();
    EXPECT_EQ(action.fillColor(), design->accent());
    EXPECT_EQ(action.labelColor(), design->onAccent());
    action.setPressed(true);
    EXPECT_DOUBLE_EQ(action.pressedShade(), 0.12);
    action.setEnabled(false);
    EXPECT_EQ(action.fillColor(), design->elevated());
    EXPECT_EQ(action.labelColor(), design->secondary());
    EXPECT_DOUBLE_EQ(action.pressedShade(), 0);
    EXPECT_EQ(action.horizontalPadding(), 16);
    EXPECT_EQ(action.verticalPadding(), 10);
}

TEST_F(LooksTest, ADestructiveActionIsDrawnInTheFailureColour) {
    auto* design = QuilloraDesign::shared();
    PearlAction row;
    row.setInRow(true);
    row.setDestructive(true);
    EXPECT_EQ(row.labelColor(), design->failure());
    row.setEnabled(false);
    EXPECT_EQ(row.labelColor(), design->secondary());
    PearlAction confirm;
    confirm.setPrimary(true);
    confirm.setDestructive(true);
    EXPECT_EQ(confirm.fillColor(), design->failure());
    EXPECT_EQ(confirm.labelColor(), design->onAccent());
}

TEST_F(LooksTest, AWindowPrimaryInABackgroundWindowKeepsItsFillWithASecondaryLabel) {
    PearlAction action;
    action.setPrimary(true);
    action.setWindowActive(false);
    EXPECT_EQ(action.fillColor(), QuilloraDesign::shared()->accent());
    EXPECT_EQ(action.labelColor(), QuilloraDesign::shared()->secondary());
}

TEST_F(LooksTest, PanelAndCardBordersFollowContrastOnly) {
    EXPECT_DOUBLE_EQ(SurfaceLook::panelBorderOpacity(false), 0.16);
    EXPECT_DOUBLE_EQ(SurfaceLook::panelBorderOpacity(true), 0.5);
    EXPECT_DOUBLE_EQ(SurfaceLook::cardBorderOpacity(false), 0.08);
    EXPECT_DOUBLE_EQ(SurfaceLook::cardBorderOpacity(true), 0.45);
    EXPECT_FALSE(SurfaceLook::panelIsSolid(false, false));
    EXPECT_TRUE(SurfaceLook::panelIsSolid(true, false));
    EXPECT_TRUE(SurfaceLook::panelIsSolid(false, true));
}

struct ChipCase {
    ChipLook::Tone tone;
    ChipLook::Size size;
};

TEST_F(LooksTest, ChipLooksForEveryToneAndSize) {
    const auto& design = *QuilloraDesign::shared();
    const QColor red(Qt::red);
    using Tone = ChipLook::Tone;
    using CSize = ChipLook::Size;
    const std::map<CSize, std::tuple<QuilloraDesign::TextStyle, double, double>> sizes{
        {CSize::regular, {QuilloraDesign::TextStyle::caption, 9, 3}},
        {CSize::badge, {QuilloraDesign::TextStyle::caption, 8, 3}},
        {CSize::tag, {QuilloraDesign::TextStyle::caption, 7, 2}},
        {CSize::filter, {QuilloraDesign::TextStyle::callout, 12, 5}},
    };
    for (auto tone : {Tone::tinted, Tone::neutral, Tone::selected, Tone::outlined}) {
        for (const auto& [size, expected] : sizes) {
            SCOPED_TRACE(testing::Message() << int(tone) << " " << int(size));
            const auto look = ChipLook::look(tone, size, red, false, design);
            EXPECT_EQ(look.textStyle, std::get<0>(expected));
            EXPECT_EQ(look.horizontalPadding, std::get<1>(expected));
            EXPECT_EQ(look.verticalPadding, std::get<2>(expected));
            EXPECT_EQ(look.capsule, size != CSize::tag);
            EXPECT_EQ(look.stroke.has_value(), tone == Tone::outlined);
            EXPECT_FALSE(look.wraps);
            if (size == CSize::filter)
                EXPECT_EQ(look.weight, tone == Tone::selected ? QFont::DemiBold : QFont::Normal);
            else
                EXPECT_EQ(look.weight, size == CSize::tag ? QFont::Medium : QFont::DemiBold);
            switch (tone) {
            case Tone::tinted:
                EXPECT_EQ(look.foreground, (ChipLook::Paint{red, 1}));
                EXPECT_EQ(look.fill, (ChipLook::Paint{red, 0.12}));
                break;
            case Tone::neutral:
                EXPECT_EQ(look.foreground.color, design.secondary());
                EXPECT_EQ(look.fill, (ChipLook::Paint{design.primary(), size == CSize::tag ? 0.06 : 0.07}));
                break;
            case Tone::selected:
                EXPECT_EQ(look.foreground.color, design.selectionText());
                EXPECT_EQ(look.fill.color, design.selection());
                break;
            case Tone::outlined:
                EXPECT_EQ(look.fill.resolved().alpha(), 0);
                EXPECT_EQ(*look.stroke, (ChipLook::Paint{design.primary(), 0.12}));
                break;
            }
        }
    }
    EXPECT_TRUE(ChipLook::look(Tone::neutral, CSize::regular, {}, true, design).wraps);
}

TEST_F(LooksTest, SettingRowMarksLabelsAndStacking) {
    EXPECT_EQ(SettingRowLook::accessibleTitle(QStringLiteral("Microphone"), std::nullopt),
              QStringLiteral("Microphone"));
    EXPECT_EQ(SettingRowLook::accessibleTitle(QStringLiteral("Microphone"), true), QStringLiteral("Microphone, done"));
    EXPECT_EQ(SettingRowLook::accessibleTitle(QStringLiteral("Microphone"), false),
              QStringLiteral("Microphone, needs attention"));
    SettingRowLook look;
    EXPECT_FALSE(look.hasMark());
    look.setDone(true);
    EXPECT_EQ(look.markSymbol(), QStringLiteral("checkmark"));
    EXPECT_EQ(look.markColor(), QuilloraDesign::shared()->success());
    EXPECT_NEAR(look.markBackground().alphaF(), 0.14, 0.005);
    look.setDone(false);
    EXPECT_EQ(look.markSymbol(), QStringLiteral("exclamationmark"));
    EXPECT_EQ(look.markColor(), QuilloraDesign::shared()->attention());
    look.setDone(QVariant());
    EXPECT_FALSE(look.hasMark());
    EXPECT_FALSE(look.stacked());
    look.setAccessibilityTextSize(true);
    EXPECT_TRUE(look.stacked());
}

}  // namespace
}  // namespace quillora
