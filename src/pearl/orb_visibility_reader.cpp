#include "pearl/orb_visibility_reader.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace quillora {

namespace {

xcb_connection_t* xcbConnection() {
    auto* native = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

// Qt's windows do not ask for visibility events; add them to the window's event mask.
void selectVisibilityEvents(unsigned window) {
    auto* connection = xcbConnection();
    if (!connection || !window) return;
    auto cookie = xcb_get_window_attributes(connection, window);
    auto* reply = xcb_get_window_attributes_reply(connection, cookie, nullptr);
    if (!reply) return;
    const std::uint32_t mask = reply->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    std::free(reply);
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

bool clips(const QQuickItem* item) { return item->clip() || item->inherits("QQuickFlickable"); }

}  // namespace

OrbVisibilityReader::OrbVisibilityReader(QQuickItem* item, std::function<void(bool)> changed)
    : QObject(item), m_item(item), m_changed(std::move(changed)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
    connect(item, &QQuickItem::windowChanged, this, [this] { attach(); });
    attach();
}

OrbVisibilityReader::~OrbVisibilityReader() {
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
    stop();
}

void OrbVisibilityReader::stop() {
    for (auto& connection : m_connections) disconnect(connection);
    m_connections.clear();
    if (m_window) m_window->removeEventFilter(this);
    m_window = nullptr;
}

void OrbVisibilityReader::attach() {
    stop();
    m_window = m_item->window();
    m_obscured = false;
    if (!m_window) {
        if (m_lastReported != false) report(false);
        return;
    }
    m_window->installEventFilter(this);
    const auto refreshLater = [this] { refresh(); };
    m_connections.push_back(connect(m_window, &QWindow::visibilityChanged, this, refreshLater));
    m_connections.push_back(connect(m_window, &QWindow::windowStateChanged, this, refreshLater));
    // Every ancestor up to the root: moving content (scrolling) and hiding both show here.
    for (QQuickItem* at = m_item; at; at = at->parentItem()) {
        m_connections.push_back(connect(at, &QQuickItem::xChanged, this, refreshLater));
        m_connections.push_back(connect(at, &QQuickItem::yChanged, this, refreshLater));
        m_connections.push_back(connect(at, &QQuickItem::widthChanged, this, refreshLater));
        m_connections.push_back(connect(at, &QQuickItem::heightChanged, this, refreshLater));
        m_connections.push_back(connect(at, &QQuickItem::visibleChanged, this, refreshLater));
        m_connections.push_back(connect(at, &QQuickItem::parentChanged, this, [this] { attach(); }));
    }
    if (m_window->handle()) {
        m_windowId = unsigned(m_window->winId());
        selectVisibilityEvents(m_windowId);
    }
    refresh();
}

bool OrbVisibilityReader::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        if (event->type() == QEvent::Expose || event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            if (m_window->handle() && unsigned(m_window->winId()) != m_windowId) {
                m_windowId = unsigned(m_window->winId());
                selectVisibilityEvents(m_windowId);
            }
            QMetaObject::invokeMethod(this, &OrbVisibilityReader::refresh, Qt::QueuedConnection);
        }
    }
    return false;
}

bool OrbVisibilityReader::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !m_windowId) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const auto type = event->response_type & ~0x80;
    if (type == XCB_VISIBILITY_NOTIFY) {
        auto* visibility = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
        if (visibility->window == m_windowId) {
            m_obscured = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
            QMetaObject::invokeMethod(this, &OrbVisibilityReader::refresh, Qt::QueuedConnection);
        }
    } else if (type == XCB_UNMAP_NOTIFY || type == XCB_MAP_NOTIFY) {
        QMetaObject::invokeMethod(this, &OrbVisibilityReader::refresh, Qt::QueuedConnection);
    }
    return false;
}

bool OrbVisibilityReader::computeVisible() const {
    if (!m_window || !m_window->isVisible() || !m_window->isExposed()) return false;
    if (m_window->windowStates() & Qt::WindowMinimized) return false;
    if (m_obscured) return false;
    if (!m_item->isVisible() || m_item->width() <= 0 || m_item->height() <= 0) return false;
    const QRectF own = m_item->boundingRect();
    for (QQuickItem* at = m_item->parentItem(); at; at = at->parentItem()) {
        if (!clips(at)) continue;
        if (!m_item->mapRectToItem(at, own).intersects(at->boundingRect())) return false;
    }
    return true;
}

void OrbVisibilityReader::refresh() {
    const bool visible = computeVisible();
    if (m_lastReported == visible) return;
    report(visible);
}

void OrbVisibilityReader::report(bool visible) {
    m_lastReported = visible;
    QPointer<OrbVisibilityReader> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, visible] {
            if (self && self->m_changed) self->m_changed(visible);
        },
        Qt::QueuedConnection);
}

}  // namespace quillora
