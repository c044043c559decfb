/*
 * Renders a gallery of the design's components in several appearance and accessibility states and
 * checks the result by geometry, properties and pixel colour. Each state is applied to the shared
 * design object first, then the scene is loaded, saved as an image and measured through items
 * found by object name. A separate test keeps one scene open while the appearance changes and
 * compares the chip's main colour before and after.
 */
#include "design/pearl_action.h"
#include "design/quillora_design.h"
#include "design_test_support.h"
#include "support/quick_screens.h"

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

// A statically linked QML plugin has to be imported into the program by name, or the gallery's
// import of the module would not find it.
Q_IMPORT_QML_PLUGIN(Quillora_DesignPlugin)

namespace quillora {
namespace {

const QString page = QStringLiteral("design-gallery");

QUrl galleryUrl() { return QUrl::fromLocalFile(QStringLiteral(QUILLORA_TEST_DATA "/DesignGallery.qml")); }

// The colour most pixels of an item have, so text and borders do not decide it.
QColor dominantColour(const QImage& image, const QRectF& rect) {
    // Counts pixels by exact colour, so slightly different shades of smoothed text edges are
    // spread over many entries and do not outweigh the fill.
    std::map<QRgb, int> counts;
    // Rounded outwards to whole pixels and then clipped to the image, so that no pixel outside it
    // is read. The rectangle has to overlap the image, since the search below needs at least one
    // counted colour.
    const QRect r = rect.toAlignedRect().intersected(image.rect());
    // The right and bottom edges of a QRect lie inside it, hence the inclusive comparisons.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y)];
    return QColor::fromRgba(
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
}

// The states are written by position, so the order of these flags is part of the table below;
// inserting one in the middle would shift the meaning of the values after it.
struct GalleryState {
    const char* name;
    bool dark = false;
    bool increasedContrast = false;
    bool reduceTransparency = false;
    bool accessibilityTextSize = false;
    bool reduceMotion = false;
    bool solidSurfaces = false;
};

class DesignGallery : public ::testing::TestWithParam<GalleryState> {
protected:
    test::DesignState state;
};

TEST_P(DesignGallery, RendersEveryViewWithItsTextsAndGeometry) {
    const auto& s = GetParam();
    // The settings belong to the shared design object and not to the scene, so they are set before
    // loading and the first frame already shows them.
    test::DesignState::setDark(s.dark);
    auto* a11y = QuilloraDesign::shared()->accessibility();
    a11y->setIncreasedContrast(s.increasedContrast);
    a11y->setReduceTransparency(s.reduceTransparency);
    a11y->setAccessibilityTextSize(s.accessibilityTextSize);
    a11y->setReduceMotion(s.reduceMotion);

    test::QuickScene scene(galleryUrl(), {{QStringLiteral("solidSurfaces"), s.solidSurfaces}}, QSize(900, 1100));
    ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
    const QImage image = scene.save(page, QString::fromLatin1(s.name));
    ASSERT_FALSE(image.isNull());

    // The content column sits 28 in from the top-leading corner of the scroll area, at most 640 wide.
    auto* column = scene.find(QStringLiteral("pageColumn"));
    auto* reading = scene.find(QStringLiteral("pageReading"));
    ASSERT_TRUE(column && reading);
    const QRectF columnRect = test::sceneRect(column), readingRect = test::sceneRect(reading);
    EXPECT_DOUBLE_EQ(columnRect.left() - readingRect.left(), 28);
    EXPECT_DOUBLE_EQ(columnRect.top() - readingRect.top(), 28);
    EXPECT_LE(columnRect.width(), 640);
    // The 56 is the margin of 28 on both sides. A reading area 500 wide gives a column of 444, and
    // from 696 upwards the column stays at 640.
    EXPECT_EQ(columnRect.width(), std::min(640.0, readingRect.width() - 56));
    EXPECT_DOUBLE_EQ(test::sceneRect(scene.find(QStringLiteral("pageToolbar"))).height(), 64);

    // Three rows, two dividers 16 in from the card's leading edge, running to its trailing edge.
    auto* rows = scene.find(QStringLiteral("galleryRows"));
    ASSERT_TRUE(rows);
    const QRectF rowsRect = test::sceneRect(rows);
    int dividers = 0;
    for (auto* item : test::itemsNamed(rows, QStringLiteral("rowDivider"))) {
        ++dividers;
        const QRectF d = test::sceneRect(item);
        EXPECT_DOUBLE_EQ(d.left() - rowsRect.left(), 16);
        EXPECT_DOUBLE_EQ(d.right(), rowsRect.right());
        // A divider at the very top would stand above the first row instead of between two rows.
        EXPECT_GT(d.top(), rowsRect.top());
    }
    EXPECT_EQ(dividers, 2);

    // The note box is as wide as the column whatever its text.
    EXPECT_DOUBLE_EQ(test::sceneRect(scene.find(QStringLiteral("galleryNote"))).width(), columnRect.width());

    // Marks: none without `done`; the texts start 16 in then.
    auto* plain = scene.find(QStringLiteral("rowPlain"));
    auto* plainTexts = plain->findChild<QQuickItem*>(QStringLiteral("settingRowTexts"));
    EXPECT_DOUBLE_EQ(test::sceneRect(plainTexts).left() - test::sceneRect(plain).left(), 16);
    auto* done = scene.find(QStringLiteral("rowDone"));
    // The state is part of the spoken title, so the mark is not the only sign that the row is
    // done.
    EXPECT_EQ(done->property("look").value<QObject*>()->property("accessibleTitle").toString(),
              QStringLiteral("Microphone, done"));
    // The mark item exists in a plain row too and is hidden, which is why visibility is checked
    // and not absence.
    EXPECT_FALSE(plain->findChild<QQuickItem*>(QStringLiteral("settingRowMark"))->isVisible());
    // Trailing controls move below the texts at accessibility sizes.
    auto* trailing = done->findChild<QQuickItem*>(QStringLiteral("settingRowTrailing"));
    auto* texts = done->findChild<QQuickItem*>(QStringLiteral("settingRowTexts"));
    // Other states keep the controls beside the texts with a gap of at least 12; the half pixel
    // allows for rounding in the layout.
    if (s.accessibilityTextSize)
        EXPECT_GE(test::sceneRect(trailing).top(), test::sceneRect(texts).bottom());
    else
        EXPECT_GE(test::sceneRect(trailing).left(), test::sceneRect(texts).right() + 12 - 0.5);

    // The panel is solid canvas when transparency is reduced or its container asks for it.
    auto* panel = scene.find(QStringLiteral("galleryPanel"));
    EXPECT_EQ(panel->property("solid").toBool(), s.reduceTransparency || s.solidSurfaces);
    auto* secondary = scene.find(QStringLiteral("windowSecondary"));
    const auto style = secondary->property("look").value<QObject*>()->property("style").toInt();
    // Increased contrast gives the button a border but does not make the panel solid, so this
    // condition has one more term than the one for the panel.
    const bool bordered = s.reduceTransparency || s.increasedContrast || s.solidSurfaces;
    EXPECT_EQ(style, int(bordered ? PearlAction::Style::bordered : PearlAction::Style::glass));

    // The tinted chip draws its tint at 0.12 over what is behind it.
    auto* chip = scene.find(QStringLiteral("chipTinted"));
    EXPECT_EQ(chip->findChild<QQuickItem*>(QStringLiteral("chipTitle"))->property("text").toString(),
              QStringLiteral("Tinted"));
}

INSTANTIATE_TEST_SUITE_P(States, DesignGallery,
                         ::testing::Values(GalleryState{"light"}, GalleryState{"dark", true},
                                           GalleryState{"increased-contrast", false, true},
                                           GalleryState{"reduce-transparency", false, false, true},
                                           GalleryState{"accessibility-text", false, false, false, true},
                                           GalleryState{"reduce-motion", false, false, false, false, true},
                                           GalleryState{"solid-surfaces", false, false, false, false, false, true},
                                           GalleryState{"dark-increased-contrast", true, true}),
                         [](const auto& info) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so "dark-increased-contrast" becomes "dark_increased_contrast". The
                             // saved image keeps the hyphens because it uses the state's own name.
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The scene is not reloaded between the two grabs, so the new colour can come only from bindings
// that follow the shared design object.
TEST(DesignGalleryAppearance, AShownChipRecoloursWhenTheAppearanceChanges) {
    test::DesignState state;
    test::QuickScene scene(galleryUrl(), {}, QSize(900, 1100));
    ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
    auto* chip = scene.find(QStringLiteral("chipSelected"));
    // Two units are taken off each side to leave out the chip's edge. The rectangle is measured
    // once and serves both grabs.
    const QRectF rect = test::sceneRect(chip).adjusted(2, 2, -2, -2);
    const QColor light = dominantColour(scene.grab(), rect);
    // Comparing by rgb() leaves the alpha channel out on both sides.
    EXPECT_EQ(light.rgb(),
              QuilloraDesign::brand(QuilloraDesign::Brand::selection, QuilloraDesign::Appearance::light).rgb());
    QuilloraDesign::shared()->setAppearance(QuilloraDesign::Appearance::dark);
    const QColor dark = dominantColour(scene.grab(), rect);
    EXPECT_EQ(dark.rgb(),
              QuilloraDesign::brand(QuilloraDesign::Brand::selection, QuilloraDesign::Appearance::dark).rgb());
}

}  // namespace
}  // namespace quillora
