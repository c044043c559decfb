/*
 * Hosts the capsule's QML in a window and keeps its size, visibility and outline in step with the
 * model. follow() reacts to model and size changes; fitShape() runs after each animation step.
 * With a compositing manager the window is transparent and unmasked. Without one it is painted in
 * the canvas colour and cut by a mask to the orb's disc and the rounded panel.
 */
#include "app/indicator/recording_indicator.h"

#include "design/quillora_design.h"
#include "desktop/x11/compositing_manager.h"

#include <QQmlComponent>
#include <QQuickItem>

#include <algorithm>

namespace quillora {

namespace {

// The opaque disc the orb draws when it may not blend: its box less 10 on every side.
constexpr int orbDiscInset = 10;

// Joins a full-height and a full-width band with four corner circles. The radius is held to half
// the shorter side. QRect::right() is the last column inside, hence the + 1: for a width of 100
// and radius 12 the right circles start at 99 - 24 + 1 = 76 and end at 99.
QRegion roundedRect(const QRect& rect, int radius) {
    radius = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (radius <= 0) return QRegion(rect);
    const int d = 2 * radius;
    QRegion region(rect.adjusted(radius, 0, -radius, 0));
    region += rect.adjusted(0, radius, 0, -radius);
    region += QRegion(QRect(rect.left(), rect.top(), d, d), QRegion::Ellipse);
    region += QRegion(QRect(rect.right() - d + 1, rect.top(), d, d), QRegion::Ellipse);
    region += QRegion(QRect(rect.left(), rect.bottom() - d + 1, d, d), QRegion::Ellipse);
    region += QRegion(QRect(rect.right() - d + 1, rect.bottom() - d + 1, d, d), QRegion::Ellipse);
    return region;
}

// Rounds outward to whole pixels, so a fractional edge is not cut: 10.4 to 50.2 becomes 10 to 51.
QRect sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}

}  // namespace

// If the QML fails to load, the reason is kept in m_errors and the constructor returns with no
// root and no connections; the other methods therefore test for a root.
RecordingIndicator::RecordingIndicator(QQmlEngine& engine, CapsuleModel& model, std::function<void(QSizeF)> sizeChanged,
                                       bool placedByHost, CompositingManager* compositing)
    : m_model(model), m_sizeChanged(std::move(sizeChanged)), m_placedByHost(placedByHost) {
    setFlags(panelFlags());
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Quillora/App/indicator/RecordingIndicator.qml")));
    if (!component.isReady()) {
        m_errors = component.errorString();
        return;
    }
    // The model is passed as an initial property so that it is set before the bindings first run.
    auto* root = qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)}}));
    if (!root) {
        m_errors = component.errorString();
        return;
    }
    setRootView(root);
    QObject::connect(root, &QQuickItem::implicitWidthChanged, this, [this] { follow(); });
    QObject::connect(root, &QQuickItem::implicitHeightChanged, this, [this] { follow(); });
    QObject::connect(&model, &CapsuleModel::changed, this, [this] { follow(); });
    if (!compositing) compositing = &CompositingManager::shared();
    QObject::connect(compositing, &CompositingManager::runningChanged, this,
                     [this](bool running) { setComposited(running); });
    // The panel's size animates; the outline follows it frame by frame.
    QObject::connect(this, &QQuickWindow::afterAnimating, this, [this] { fitShape(); });
    QObject::connect(QuilloraDesign::shared(), &QuilloraDesign::colorsChanged, this, [this] {
        if (!m_composited) setColor(QuilloraDesign::shared()->canvas());
    });
    // Comes after setRootView(), because it sets a property on the root, and before follow(),
    // which may show the window.
    setComposited(compositing->isRunning());
    follow();
}

void RecordingIndicator::setComposited(bool composited) {
    m_composited = composited;
    if (auto* root = rootView()) root->setProperty("composited", composited);
    // Edges drawn half covered blend into the panel's own colour rather than into black.
    setColor(composited ? QColor(Qt::transparent) : QuilloraDesign::shared()->canvas());
    // Forgetting the last outline makes fitShape() set the mask again, even if the shape is the
    // same as before compositing started. When composited, the mask stays empty and the whole
    // window shows.
    m_shape = QRegion();
    setMask(QRegion());
    fitShape();
}

// Finds the two parts by object name, so renaming them in QML drops them from the outline. An
// invisible part adds nothing. An orb box of 100 × 100 gives a disc of 80 × 80.
QRegion RecordingIndicator::capsuleShape() const {
    auto* root = rootView();
    if (!root) return {};
    QRegion shape;
    if (const auto* orb = root->findChild<QQuickItem*>(QStringLiteral("capsuleOrb")); orb && orb->isVisible())
        shape += QRegion(sceneRect(orb).adjusted(orbDiscInset, orbDiscInset, -orbDiscInset, -orbDiscInset),
                         QRegion::Ellipse);
    if (const auto* panel = root->findChild<QQuickItem*>(QStringLiteral("capsulePanel")); panel && panel->isVisible())
        shape += roundedRect(sceneRect(panel), int(DesignRadius::panel));
    return shape;
}

void RecordingIndicator::fitShape() {
    if (m_composited) return;
    QRegion shape = capsuleShape();
    // An empty mask would show the whole window: a hidden capsule keeps one pixel's outline.
    if (shape.isEmpty()) shape = QRegion(0, 0, 1, 1);
    // Runs on every animated frame, so the mask is touched only when the outline has really
    // changed.
    if (shape == m_shape) return;
    m_shape = shape;
    setMask(shape);
}

// When the host places the capsule, this only reports sizes; otherwise it also resizes, shows and
// hides the window itself.
void RecordingIndicator::follow() {
    auto* root = rootView();
    if (!root) return;
    if (m_model.hidden()) {
        // Nothing is drawn and no size reported while hidden.
        if (!m_placedByHost) hide();
        return;
    }
    const QSizeF size(root->implicitWidth(), root->implicitHeight());
    // The root may have no size yet on one axis; its size signals call this again later.
    if (size.isEmpty()) return;
    if (!m_placedByHost) {
        resize(size.toSize());
        if (!isVisible()) show();
    }
    // The model signals far more often than the size changes, so an equal size is not reported
    // twice. The last size is kept through hiding.
    if (size != m_reported) {
        m_reported = size;
        if (m_sizeChanged) m_sizeChanged(size);
    }
}

}  // namespace quillora
