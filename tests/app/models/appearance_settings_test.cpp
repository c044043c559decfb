#include "app/models/appearance_settings.h"

#include "app/models/system_appearance.h"
#include "design/design_palettes.h"
#include "design/quillora_design.h"
#include "foundation/defaults.h"
#include "support/private_bus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace quillora {
namespace {

using Palette = SystemAppearance::Palette;
using Scheme = SystemAppearance::Scheme;

TEST(AppearanceSettings, ReadsOnlyTheThreeStoredValuesAndAppliesNothingAtCreation) {
    struct Case {
        QVariant stored;
        AppAppearance expected;
    };
    const Case cases[] = {
        {QVariant(), AppAppearance::system},
        {QStringLiteral("light"), AppAppearance::light},
        {QStringLiteral("dark"), AppAppearance::dark},
        {QStringLiteral("system"), AppAppearance::system},
        {QStringLiteral("Dark"), AppAppearance::system},
        {QStringLiteral("LIGHT"), AppAppearance::system},
        {QStringLiteral(" dark"), AppAppearance::system},
        {QString(), AppAppearance::system},
        {1, AppAppearance::system},
        {true, AppAppearance::system},
    };
    for (const auto& c : cases) {
        auto defaults = Defaults::inMemory();
        if (c.stored.isValid()) defaults->set(QStringLiteral("QuilloraAppearance"), c.stored);
        int applied = 0;
        AppearanceSettings settings(*defaults, [&](AppAppearance) { ++applied; });
        EXPECT_EQ(settings.appearance(), c.expected) << c.stored.toString().toStdString();
        EXPECT_EQ(applied, 0);
        // Reading writes nothing back either.
        EXPECT_EQ(defaults->contains(QStringLiteral("QuilloraAppearance")), c.stored.isValid());
    }
}

TEST(AppearanceSettings, EveryAssignmentStoresAndAppliesButOnlyChangesNotify) {
    auto defaults = Defaults::inMemory();
    std::vector<AppAppearance> applied;
    AppearanceSettings settings(*defaults, [&](AppAppearance appearance) { applied.push_back(appearance); });
    QSignalSpy changed(&settings, &AppearanceSettings::appearanceChanged);

    settings.setAppearance(AppAppearance::system);
    EXPECT_EQ(changed.count(), 0);
    // Written out, so a later run reads it from the store rather than from the default.
    EXPECT_EQ(defaults->stringValue(QStringLiteral("QuilloraAppearance")), QStringLiteral("system"));
    settings.setAppearance(AppAppearance::dark);
    settings.setAppearance(AppAppearance::dark);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(applied, (std::vector{AppAppearance::system, AppAppearance::dark, AppAppearance::dark}));
    EXPECT_EQ(defaults->stringValue(QStringLiteral("QuilloraAppearance")), QStringLiteral("dark"));

    settings.setRawAppearance(QStringLiteral("Light"));
    EXPECT_EQ(settings.appearance(), AppAppearance::dark);
    settings.setRawAppearance(QStringLiteral("light"));
    EXPECT_EQ(settings.rawAppearance(), QStringLiteral("light"));
    EXPECT_EQ(changed.count(), 2);

    AppearanceSettings reread(*defaults, [](AppAppearance) {});
    EXPECT_EQ(reread.appearance(), AppAppearance::light);
    applied.clear();
    settings.applyCurrent();
    EXPECT_EQ(applied, std::vector{AppAppearance::light});
    EXPECT_EQ(changed.count(), 2);
}

TEST(SystemAppearance, ResolvesEachChoiceToAPalette) {
    struct Case {
        AppAppearance appearance;
        std::optional<Scheme> scheme;
        bool contrast;
        Palette expected;
    };
    const Case cases[] = {
        {AppAppearance::light, std::nullopt, false, Palette::light},
        {AppAppearance::light, Scheme::dark, false, Palette::light},
        {AppAppearance::light, std::nullopt, true, Palette::highContrastLight},
        {AppAppearance::dark, Scheme::light, false, Palette::dark},
        {AppAppearance::dark, std::nullopt, true, Palette::highContrastDark},
        {AppAppearance::system, std::nullopt, false, Palette::platform},
        {AppAppearance::system, std::nullopt, true, Palette::platform},
        {AppAppearance::system, Scheme::noPreference, false, Palette::platform},
        {AppAppearance::system, Scheme::dark, false, Palette::dark},
        {AppAppearance::system, Scheme::dark, true, Palette::highContrastDark},
        {AppAppearance::system, Scheme::light, false, Palette::light},
        {AppAppearance::system, Scheme::light, true, Palette::highContrastLight},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemAppearance::resolve(c.appearance, c.scheme, c.contrast), c.expected)
            << AppAppearances::rawValue(c.appearance).toStdString() << " " << (c.scheme ? int(*c.scheme) : -1) << " "
            << c.contrast;
}

// The settings portal's one interface, answering from a table and signalling changes.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    std::map<std::pair<QString, QString>, QVariant> values;
    int reads = 0;

    void change(QDBusConnection bus, const QString& group, const QString& key, const QVariant& value) {
        values[{group, key}] = value;
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.freedesktop.portal.Settings"),
                                                 QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        bus.send(signal);
    }

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key) {
        ++reads;
        const auto found = values.find({group, key});
        if (found == values.end()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        // Read's answer is the value in a variant of its own.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(found->second)));
    }
};

class SystemAppearanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        portalBus = bus.connect(QStringLiteral("portal"));
        appBus = bus.connect(QStringLiteral("app"));
        ASSERT_TRUE(portalBus.isConnected() && appBus.isConnected());
    }
    void TearDown() override {
        // The application palette is process-wide; leave the platform's for the other tests.
        QGuiApplication::setPalette(QPalette());
    }
    void servePortal() {
        ASSERT_TRUE(portalBus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                             QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    static QColor window() { return QGuiApplication::palette().color(QPalette::Window); }

    test::PrivateBus bus;
    QDBusConnection portalBus{QString()};
    QDBusConnection appBus{QString()};
    FakePortal portal;
    QuilloraDesign design{nullptr};
};

TEST_F(SystemAppearanceTest, MatchingTheSystemFollowsThePortalsSchemeAndEachChange) {
    portal.values[{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")}] = quint32(1);
    servePortal();
    SystemAppearance system(design);
    auto defaults = Defaults::inMemory();
    AppearanceSettings settings(*defaults, [&](AppAppearance appearance) { system.apply(appearance); });
    settings.follow(system);
    system.load(appBus);
    ASSERT_TRUE(QTest::qWaitFor([&] { return system.scheme().has_value(); }, 5000));
    EXPECT_EQ(system.scheme(), Scheme::dark);

    settings.applyCurrent();
    EXPECT_EQ(system.applied(), Palette::dark);
    EXPECT_TRUE(design.dark());
    EXPECT_EQ(window(), DesignPalettes::dark().color(QPalette::Window));

    portal.change(portalBus, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), quint32(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return system.applied() == Palette::light; }, 5000));
    EXPECT_EQ(design.appearance(), QuilloraDesign::Appearance::light);
    EXPECT_EQ(window(), DesignPalettes::light().color(QPalette::Window));

    // Other settings pass by; an explicit choice ignores the scheme.
    portal.change(portalBus, QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), quint32(1));
    settings.setAppearance(AppAppearance::dark);
    EXPECT_EQ(system.applied(), Palette::dark);
    portal.change(portalBus, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), quint32(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return system.scheme() == Scheme::noPreference; }, 5000));
    EXPECT_EQ(system.applied(), Palette::dark);

    // With no preference, Match System leaves the platform's palette and reads the design from it.
    settings.setAppearance(AppAppearance::system);
    EXPECT_EQ(system.applied(), Palette::platform);
    EXPECT_TRUE(design.followsPalette());
    EXPECT_EQ(design.appearance(), QuilloraDesign::appearanceOf(QGuiApplication::palette()));
}

TEST_F(SystemAppearanceTest, WithoutAPortalMatchingTheSystemKeepsThePlatformPalette) {
    const QColor platform = window();
    SystemAppearance system(design);
    system.load(appBus);
    // The call fails at once: no one owns the portal's name.
    QTest::qWait(200);
    EXPECT_EQ(system.scheme(), std::nullopt);
    system.apply(AppAppearance::dark);
    EXPECT_EQ(window(), DesignPalettes::dark().color(QPalette::Window));
    system.apply(AppAppearance::system);
    EXPECT_EQ(system.applied(), Palette::platform);
    EXPECT_EQ(window(), platform);
    EXPECT_TRUE(design.followsPalette());
}

TEST_F(SystemAppearanceTest, AnExplicitChoiceTurnsHighContrastWithTheDesktopAndBack) {
    SystemAppearance system(design);
    auto defaults = Defaults::inMemory();
    AppearanceSettings settings(*defaults, [&](AppAppearance appearance) { system.apply(appearance); });
    settings.follow(system);
    design.accessibility()->setIncreasedContrast(true);
    settings.setAppearance(AppAppearance::dark);
    EXPECT_EQ(system.applied(), Palette::highContrastDark);
    EXPECT_EQ(window(), DesignPalettes::dark(true).color(QPalette::Window));
    design.accessibility()->setIncreasedContrast(false);
    EXPECT_EQ(system.applied(), Palette::dark);
    EXPECT_EQ(window(), DesignPalettes::dark().color(QPalette::Window));
    settings.setAppearance(AppAppearance::light);
    design.accessibility()->setIncreasedContrast(true);
    EXPECT_EQ(system.applied(), Palette::highContrastLight);
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::WindowText),
              DesignPalettes::light(true).color(QPalette::WindowText));
}

TEST(DesignPalettes, HighContrastVariantsSetTextFurtherFromTheBackground) {
    auto contrast = [](const QPalette& palette) {
        return std::abs(palette.color(QPalette::Window).lightnessF() -
                        palette.color(QPalette::WindowText).lightnessF());
    };
    EXPECT_GT(contrast(DesignPalettes::light(true)), contrast(DesignPalettes::light()));
    EXPECT_GT(contrast(DesignPalettes::dark(true)), contrast(DesignPalettes::dark()));
    EXPECT_EQ(QuilloraDesign::appearanceOf(DesignPalettes::light()), QuilloraDesign::Appearance::light);
    EXPECT_EQ(QuilloraDesign::appearanceOf(DesignPalettes::light(true)), QuilloraDesign::Appearance::light);
    EXPECT_EQ(QuilloraDesign::appearanceOf(DesignPalettes::dark()), QuilloraDesign::Appearance::dark);
    EXPECT_EQ(QuilloraDesign::appearanceOf(DesignPalettes::dark(true)), QuilloraDesign::Appearance::dark);
}

}  // namespace
}  // namespace quillora

#include "appearance_settings_test.moc"
