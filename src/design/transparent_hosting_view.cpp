#include "design/transparent_hosting_view.h"

#include <QSurfaceFormat>

namespace quillora {

TransparentHostingView::TransparentHostingView(QQuickItem* rootView, QWindow* parent) : QQuickWindow(parent) {
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    setColor(Qt::transparent);
    setRootView(rootView);
}

TransparentHostingView::~TransparentHostingView() = default;

void TransparentHostingView::setRootView(QQuickItem* rootView) {
    if (m_rootView == rootView) return;
    if (m_rootView) {
        m_rootView->setParentItem(nullptr);
        if (m_rootView->parent() == this) m_rootView->deleteLater();
    }
    m_rootView = rootView;
    if (m_rootView) {
        m_rootView->setParentItem(contentItem());
        m_rootView->setParent(this);
        layoutRootView();
    }
}

void TransparentHostingView::resizeEvent(QResizeEvent* event) {
    QQuickWindow::resizeEvent(event);
    layoutRootView();
}

void TransparentHostingView::layoutRootView() {
    if (!m_rootView) return;
    m_rootView->setPosition({0, 0});
    m_rootView->setSize(size());
}

}  // namespace quillora
