#include "app/pages/settings/acknowledgements_view_backend.h"
#include "app/pages/settings/dictation_mode_picker_backend.h"
#include "app/pages/settings/shortcut_rhythm_backend.h"
#include "desktop/x11/x11_running_applications.h"
#include "foundation/defaults.h"
#include "settings_view_support.h"
#include "support/temp_folder.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace quillora {
namespace {

const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());

TEST(ShortcutRhythm, StepsFollowTheClockFromTwoThousandOne) {
    const struct {
        qint64 ms;
        int step;
    } cases[] = {{0, 0}, {1199, 0}, {1200, 1}, {2400, 2}, {3600, 0}, {-1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ShortcutRhythmBackend::activeStep(reference.addMSecs(c.ms), false), c.step) << c.ms;
    EXPECT_EQ(ShortcutRhythmBackend::activeStep(reference, true), std::nullopt);

    using M = DictationTriggerMode;
    EXPECT_TRUE(ShortcutRhythmBackend::pressed(0, M::toggle));
    EXPECT_FALSE(ShortcutRhythmBackend::pressed(1, M::toggle));
    EXPECT_TRUE(ShortcutRhythmBackend::pressed(1, M::hold));
    EXPECT_TRUE(ShortcutRhythmBackend::pressed(1, M::both));
    EXPECT_FALSE(ShortcutRhythmBackend::pressed(2, M::hold));
    EXPECT_FALSE(ShortcutRhythmBackend::pressed(std::nullopt, M::hold));
}

TEST(DictationModePickerView, WritesTheModeAndDrawsTheRhythm) {
    auto defaults = Defaults::inMemory();
    ShortcutSettings settings(
        *defaults, ShortcutKeyboard::live(),
        ShortcutSettings::Services{QString(), [] { return true; }, std::make_shared<X11RunningApplications>(QString()),
                                   UptimeClock()});
    test::SettingsScene view(QStringLiteral(QUILLORA_TEST_DATA "/settings/RhythmScene.qml"),
                             {{"settings", QVariant::fromValue(&settings)},
                              {"keys", QStringList{"Ctrl", "Alt", "Space"}},
                              {"mode", QStringLiteral("hold")}},
                             {520, 170});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    auto* rhythm = view.find("rhythm")->property("backend").value<ShortcutRhythmBackend*>();
    EXPECT_TRUE(view.find("modeSegment-hold")->property("checked").toBool());
    rhythm->tickAt(reference.addMSecs(1200));
    view.settle();
    EXPECT_EQ(view.text("rhythmLabel0"), "Hold");
    EXPECT_EQ(view.text("rhythmLabel2"), "Release");
    EXPECT_TRUE(rhythm->keysPressed());
    view.save("ShortcutRhythm-hold-speaking");

    view.click("modeSegment-toggle");
    EXPECT_EQ(settings.mode(), DictationTriggerMode::toggle);
    EXPECT_EQ((*defaults).value(ShortcutSettings::modeKey).toString(), "toggle");
    view.scene.root()->setProperty("mode", "toggle");
    view.settle();
    EXPECT_EQ(view.text("rhythmLabel0"), "Press");
    EXPECT_EQ(view.text("rhythmLabel2"), "Press again");
    EXPECT_FALSE(rhythm->keysPressed());
    EXPECT_EQ(rhythm->accessibleLabel(), "Press the shortcut, speak, then press it again, and your words appear.");
    view.save("DictationModePicker-toggle");

    QuilloraDesign::shared()->accessibility()->setReduceMotion(true);
    QTest::qWait(400);  // a fade already under way runs out
    view.settle();
    EXPECT_EQ(rhythm->step(), -1);
    for (const char* name : {"rhythmStep0", "rhythmStep1", "rhythmStep2"})
        EXPECT_DOUBLE_EQ(view.find(name)->opacity(), 1.0) << name;
    view.save("ShortcutRhythm-reduced-motion");
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();
}

TEST(AcknowledgementsView, ShowsTheDocumentCompiledIn) {
    const auto blocks = AcknowledgementsViewBackend::read(AcknowledgementsViewBackend::document);
    ASSERT_FALSE(blocks.isEmpty());
    QStringList packages;
    for (const auto& block : blocks)
        if (block.kind == NoticeBlock::Kind::package) packages << block.text + " " + block.source;
    EXPECT_TRUE(packages.join("\n").contains("Qwen3-ASR-1.7B"));
    test::SettingsScene view(QStringLiteral(QUILLORA_TEST_DATA "/settings/AcknowledgementsScene.qml"), {}, {760, 600});
    ASSERT_TRUE(view.scene.ok()) << view.scene.errors().toStdString();
    view.settle();
    view.save("AcknowledgementsView-document");
    EXPECT_TRUE(view.warnings.isEmpty()) << view.warnings.join("\n").toStdString();

    test::TempFolder folder;
    EXPECT_TRUE(AcknowledgementsViewBackend::read(folder.path() + "/missing.md").isEmpty());
    QFile broken(folder.path() + "/broken.md");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("## Heading\n\xff\xfe\n");
    broken.close();
    EXPECT_TRUE(AcknowledgementsViewBackend::read(broken.fileName()).isEmpty());
}

// Every library the binary needs at run time has its Debian package's row.
TEST(AcknowledgementsDocument, ListsEveryPackageTheBinaryNeeds) {
    QProcess readelf;
    readelf.start("readelf", {"-d", QStringLiteral(QUILLORA_BINARY_DIR "/src/app/quillora")});
    ASSERT_TRUE(readelf.waitForFinished(20000));
    const QString dynamic = QString::fromUtf8(readelf.readAllStandardOutput());
    QFile document(QStringLiteral(QUILLORA_SOURCE_DIR "/packaging/THIRD_PARTY_NOTICES.md"));
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    const QString notices = QString::fromUtf8(document.readAll());
    const QStringList runtime{"libc.so",  "libm.so",       "libstdc++.so", "libgcc_s.so",
                              "ld-linux", "libpthread.so", "libdl.so"};
    int needed = 0;
    for (const auto& match : QRegularExpression(R"(\(NEEDED\).*\[(.+)\])").globalMatch(dynamic)) {
        const QString library = match.captured(1);
        if (std::any_of(runtime.begin(), runtime.end(), [&](const QString& r) { return library.startsWith(r); }))
            continue;
        ++needed;
        QProcess find;
        find.start("sh", {"-c", "dpkg -S \"$(readlink -f \"$(ldconfig -p | grep -m1 '" + library +
                                    " ' | sed 's/.*=> //')\")\" | head -1 | cut -d: -f1"});
        ASSERT_TRUE(find.waitForFinished(20000));
        const QString package = QString::fromUtf8(find.readAllStandardOutput()).trimmed();
        ASSERT_FALSE(package.isEmpty()) << library.toStdString();
        EXPECT_TRUE(notices.contains("(Debian package " + package + ")"))
            << library.toStdString() << " " << package.toStdString();
    }
    EXPECT_GT(needed, 0);
}

}  // namespace
}  // namespace quillora
