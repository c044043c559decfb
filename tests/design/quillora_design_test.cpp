#include "design/quillora_design.h"

#include "design_test_support.h"
#include "support/private_bus.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Appearance = QuilloraDesign::Appearance;
using Brand = QuilloraDesign::Brand;

TEST(QuilloraDesignTokens, AccentResolvesToItsLightAndDarkValuesAndUnknownTakesLight) {
    EXPECT_EQ(QuilloraDesign::brand(Brand::accent, Appearance::light),
              QColor::fromRgbF(88 / 255.f, 93 / 255.f, 160 / 255.f));
    EXPECT_EQ(QuilloraDesign::brand(Brand::accent, Appearance::dark),
              QColor::fromRgbF(170 / 255.f, 174 / 255.f, 233 / 255.f));
    for (auto brand : {Brand::accent, Brand::onAccent, Brand::selection, Brand::selectionText, Brand::success,
                       Brand::attention, Brand::failure}) {
        EXPECT_EQ(QuilloraDesign::brand(brand, Appearance::unknown), QuilloraDesign::brand(brand, Appearance::light));
        EXPECT_EQ(QuilloraDesign::brand(brand, Appearance::light).alpha(), 255);
    }
}

TEST(QuilloraDesignTokens, EveryBrandColourHasItsTwoValues) {
    const std::vector<std::tuple<Brand, QRgb, QRgb>> table{
        {Brand::accent, 0x585DA0, 0xAAAEE9},    {Brand::onAccent, 0xFFFFFF, 0x202337},
        {Brand::selection, 0xE9E9F6, 0x3B3E5C}, {Brand::selectionText, 0x414783, 0xDFE0FF},
        {Brand::success, 0x2A6E44, 0x7FD3A0},   {Brand::attention, 0x8A5300, 0xF2B866},
        {Brand::failure, 0xB3261E, 0xFF8F85},
    };
    for (const auto& [brand, light, dark] : table) {
        EXPECT_EQ(QuilloraDesign::brand(brand, Appearance::light).rgb() & 0xFFFFFF, light);
        EXPECT_EQ(QuilloraDesign::brand(brand, Appearance::dark).rgb() & 0xFFFFFF, dark);
    }
}

TEST(QuilloraDesignTokens, RadiiOpacitiesAndMetricsHaveTheirValues) {
    EXPECT_EQ(DesignRadius::tag, 5);
    EXPECT_EQ(DesignRadius::key, 7);
    EXPECT_EQ(DesignRadius::row, 8);
    EXPECT_EQ(DesignRadius::note, 10);
    EXPECT_EQ(DesignRadius::field, 12);
    EXPECT_EQ(DesignRadius::panel, 22);
    EXPECT_DOUBLE_EQ(DesignOpacity::wash, 0.05);
    EXPECT_DOUBLE_EQ(DesignOpacity::field, 0.055);
    EXPECT_DOUBLE_EQ(DesignOpacity::tag, 0.06);
    EXPECT_DOUBLE_EQ(DesignOpacity::chip, 0.07);
    EXPECT_DOUBLE_EQ(DesignOpacity::edge, 0.08);
    EXPECT_DOUBLE_EQ(DesignOpacity::shadow, 0.1);
    EXPECT_DOUBLE_EQ(DesignOpacity::hairline, 0.12);
    EXPECT_DOUBLE_EQ(DesignOpacity::mark, 0.14);
    EXPECT_EQ(QuilloraDesign::pageInset, 28);
    EXPECT_EQ(QuilloraDesign::toolbarInset, 24);
    EXPECT_EQ(QuilloraDesign::toolbarHeight, 64);
    EXPECT_EQ(QuilloraDesign::readingWidth, 640);
}

TEST(QuilloraDesignTokens, TheTransitionIsASpringAndReducedMotionAShortEaseOut) {
    using Kind = QuilloraDesign::Transition::Kind;
    EXPECT_EQ(QuilloraDesign::transitionFor(false), (QuilloraDesign::Transition{Kind::spring, 0.28, 0.82, 0}));
    EXPECT_EQ(QuilloraDesign::transitionFor(false), QuilloraDesign::transition);
    const auto reduced = QuilloraDesign::transitionFor(true);
    EXPECT_EQ(reduced.kind, Kind::easeOut);
    EXPECT_DOUBLE_EQ(reduced.duration, 0.1);
}

TEST(QuilloraDesignTokens, TheAppearanceFollowsThePaletteUntilTheShellDrivesIt) {
    QuilloraDesign design(nullptr);
    QGuiApplication::setPalette(test::desktopPalette(false));
    QSignalSpy colours(&design, &QuilloraDesign::colorsChanged);
    QGuiApplication::setPalette(test::desktopPalette(true));
    QCoreApplication::processEvents();
    EXPECT_EQ(design.appearance(), Appearance::dark);
    EXPECT_EQ(design.accent(), QuilloraDesign::brand(Brand::accent, Appearance::dark));
    EXPECT_EQ(design.canvas(), test::desktopPalette(true).color(QPalette::Window));
    EXPECT_GE(colours.count(), 1);

    design.setAppearance(Appearance::light);
    QGuiApplication::setPalette(test::desktopPalette(false));
    QGuiApplication::setPalette(test::desktopPalette(true));
    QCoreApplication::processEvents();
    EXPECT_EQ(design.appearance(), Appearance::light);
    EXPECT_FALSE(design.followsPalette());
    test::DesignState::reset();
}

TEST(AccessibilitySettings, PortalValuesSetTheFlagsAndNotifyOnlyOnChange) {
    AccessibilitySettings settings;
    QSignalSpy motion(&settings, &AccessibilitySettings::reduceMotionChanged);
    settings.apply(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
    settings.apply(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), false);
    EXPECT_TRUE(settings.reduceMotion());
    EXPECT_EQ(motion.count(), 1);
    settings.apply(QStringLiteral("org.gnome.desktop.a11y.interface"), QStringLiteral("high-contrast"), true);
    EXPECT_TRUE(settings.increasedContrast());
    settings.apply(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("text-scaling-factor"), 1.25);
    EXPECT_FALSE(settings.accessibilityTextSize());
    EXPECT_DOUBLE_EQ(settings.textScale(), 1.25);
    settings.apply(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("text-scaling-factor"), 1.5);
    EXPECT_TRUE(settings.accessibilityTextSize());
}

// A change the portal announces reaches the flags while the application runs.
TEST(AccessibilitySettings, FollowsThePortalsChanges) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection portal = bus.connect(QStringLiteral("portal"));
    ASSERT_TRUE(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    AccessibilitySettings settings;
    settings.load(bus.connect(QStringLiteral("application")));
    auto changed =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    changed << QStringLiteral("org.gnome.desktop.a11y.interface") << QStringLiteral("high-contrast")
            << QVariant::fromValue(QDBusVariant(true));
    ASSERT_TRUE(portal.send(changed));
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings.increasedContrast(); }, 5000));
}

TEST(AccessibilitySettings, TransparencyIsReducedWithoutACompositor) {
    // The test server runs no compositing manager, so nothing behind a window could show through.
    AccessibilitySettings settings;
    EXPECT_FALSE(AccessibilitySettings::compositorRunning());
    settings.load();
    EXPECT_TRUE(settings.reduceTransparency());
}

}  // namespace
}  // namespace quillora
