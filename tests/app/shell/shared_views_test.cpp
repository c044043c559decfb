#include "app/shell/still_life.h"
#include "design/design_test_support.h"
#include "design/quillora_design.h"
#include "design/transparent_hosting_view.h"
#include "support/quick_screens.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

namespace quillora {
namespace {

const QString page = QStringLiteral("shared-views");

QUrl galleryUrl() { return QUrl::fromLocalFile(QStringLiteral(QUILLORA_TEST_DATA "/SharedViewsGallery.qml")); }

// What QML sees of an item: `expression` evaluated with the item in scope.
QVariant evaluate(QQuickItem* item, const QString& expression) {
    QQmlExpression e(qmlContext(item), item, expression);
    return e.evaluate();
}

// A string table in which every key has a different text, so a key shown as it is stands out.
class MarkingTranslator : public QTranslator {
public:
    QString translate(const char*, const char* source, const char*, int) const override {
        return QStringLiteral("«%1»").arg(QString::fromUtf8(source));
    }
    [[nodiscard]] bool isEmpty() const override { return false; }
};

QQuickItem* makeItem(QQmlEngine& engine, const QByteArray& qml) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    auto* item = qobject_cast<QQuickItem*>(component.create());
    EXPECT_TRUE(item) << component.errorString().toStdString();
    return item;
}

TEST(TransparentHostingView, IsNeverOpaqueAndShowsWhatItsViewLeavesClear) {
    QQmlEngine engine;
    // A root view that fills its left half with an opaque colour and leaves the rest clear.
    auto* root = makeItem(
        engine,
        "import QtQuick\nItem { Rectangle { width: parent.width / 2; height: parent.height; color: '#3050a0' } }");
    ASSERT_TRUE(root);
    TransparentHostingView view(root);
    EXPECT_FALSE(view.isOpaque());
    EXPECT_EQ(view.rootView(), root);
    EXPECT_GE(view.format().alphaBufferSize(), 8);
    EXPECT_EQ(view.color().alpha(), 0);
    view.resize(200, 100);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(root->size(), QSizeF(200, 100));
    EXPECT_FALSE(view.isOpaque());
    const QImage image = view.grabWindow();
    image.save(test::screensFolder(page) + QStringLiteral("/transparent-hosting-view.png"));
    EXPECT_EQ(image.pixelColor(image.width() / 4, image.height() / 2).rgba(), QColor(0x30, 0x50, 0xa0).rgba());
    EXPECT_EQ(image.pixelColor(image.width() * 3 / 4, image.height() / 2).alpha(), 0);

    // A view that paints over all of its bounds changes nothing.
    auto* opaque = makeItem(engine, "import QtQuick\nRectangle { color: 'white' }");
    view.setRootView(opaque);
    EXPECT_EQ(opaque->size(), QSizeF(200, 100));
    EXPECT_FALSE(view.isOpaque());
}

TEST(StillLife, SubjectsAreTheirPictureNamesAndNothingElseIsOne) {
    using StillLife::Subject;
    for (const auto& [subject, raw] :
         std::vector<std::pair<Subject, QString>>{{Subject::oyster, QStringLiteral("StillOyster")},
                                                  {Subject::pencil, QStringLiteral("StillPencil")},
                                                  {Subject::jar, QStringLiteral("StillJar")}}) {
        EXPECT_EQ(StillLife::rawValue(subject), raw);
        EXPECT_EQ(StillLife::subject(raw), subject);
        EXPECT_FALSE(QImage(QLatin1Char(':') + StillLife::imageUrl(subject).path()).isNull()) << raw.toStdString();
    }
    EXPECT_EQ(StillLife::subject(QStringLiteral("StillClam")), std::nullopt);
    EXPECT_EQ(StillLife::subject(QStringLiteral("stilloyster")), std::nullopt);
    StillLifeArtwork artwork;
    artwork.setSubject(QStringLiteral("StillClam"));
    EXPECT_TRUE(artwork.source().isEmpty());
}

class SharedViews : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { test::DesignState::setDark(GetParam()); }
    test::DesignState state;
};

TEST_P(SharedViews, ShowProjectNamesVerbatimAndStillLivesAtTheirHeight) {
    test::QuickScene scene(galleryUrl(), {}, QSize(720, 420));
    ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
    scene.save(page, GetParam() ? QStringLiteral("dark") : QStringLiteral("light"));

    auto* garden = scene.find(QStringLiteral("chipGarden"));
    ASSERT_TRUE(garden);
    EXPECT_EQ(garden->findChild<QQuickItem*>(QStringLiteral("chipTitle"))->property("text").toString(),
              QStringLiteral("Garden"));
    EXPECT_EQ(garden->property("symbol").toString(), QStringLiteral("rectangle.stack"));
    EXPECT_EQ(garden->property("tone").toString(), QStringLiteral("neutral"));
    EXPECT_EQ(garden->property("size").toString(), QStringLiteral("tag"));
    EXPECT_EQ(evaluate(garden, QStringLiteral("Accessible.name")).toString(), QStringLiteral("Project Garden"));

    // 120 high, as wide as each picture's shape; hidden from accessibility.
    for (const auto& [name, aspect] :
         std::vector<std::pair<QString, double>>{{QStringLiteral("stillOyster"), 640.0 / 480},
                                                 {QStringLiteral("stillPencil"), 560.0 / 480},
                                                 {QStringLiteral("stillJar"), 400.0 / 480}}) {
        auto* still = scene.find(name);
        ASSERT_TRUE(still) << name.toStdString();
        const QRectF rect = test::sceneRect(still);
        EXPECT_DOUBLE_EQ(rect.height(), 120);
        EXPECT_NEAR(rect.width(), 120 * aspect, 0.01) << name.toStdString();
        EXPECT_TRUE(evaluate(still, QStringLiteral("Accessible.ignored")).toBool());
    }
    auto* unknown = scene.find(QStringLiteral("stillUnknown"));
    EXPECT_EQ(unknown->width(), 0);

    // In a wider frame the picture keeps its shape, centred.
    auto* wide = scene.find(QStringLiteral("stillWide"));
    auto* image = wide->findChild<QQuickItem*>(QStringLiteral("stillLifeImage"));
    EXPECT_NEAR(image->property("paintedWidth").toDouble(), 80 * 400.0 / 480, 0.5);
    EXPECT_DOUBLE_EQ(image->property("paintedHeight").toDouble(), 80);
    EXPECT_EQ(image->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
}

INSTANTIATE_TEST_SUITE_P(Appearances, SharedViews, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("dark") : std::string("light"); });

TEST(ProjectChip, KeepsANameThatIsAlsoAKeyOfTheStringTableAsItIs) {
    test::DesignState state;
    MarkingTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    test::QuickScene scene(galleryUrl(), {}, QSize(720, 420));
    ASSERT_TRUE(scene.ok()) << scene.errors().toStdString();
    auto* chip = scene.find(QStringLiteral("chipKey"));
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->findChild<QQuickItem*>(QStringLiteral("chipTitle"))->property("text").toString(),
              QStringLiteral("Save As"));
    // The label around the name is the table's.
    EXPECT_EQ(evaluate(chip, QStringLiteral("Accessible.name")).toString(),
              QStringLiteral("«Project %1»").arg(QStringLiteral("Save As")));
    QCoreApplication::removeTranslator(&translator);
}

}  // namespace
}  // namespace quillora
