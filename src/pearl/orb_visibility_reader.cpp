#include "pearl/orb_visibility_reader.h"

#include <QEvent>
#include <QMetaObject>

#include <cstdlib>

namespace quillora {

namespace {

bool clips(const QQuickItem* item) { return item->clip() || item->inherits("QQuickFlickable"); }

}  // namespace

OrbVisibilityReader::OrbVisibilityReader(QQuickItem* item, std::function<void(bool)> changed)
    : QObject(item), m_item(item), m_changed(std::move(changed)) {
    const QByteArray display = qgetenv("DISPLAY");
    m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    } else {
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    }
    connect(item, &QQuickItem::windowChanged, this, [this] { attach(); });
    attach();
}

OrbVisibilityReader::~OrbVisibilityReader() {
    stop();
    m_notifier.reset();
    if (m_connection) xcb_disconnect(m_connection);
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
    if (m_window->handle()) watchWindow(unsigned(m_window->winId()));
    refresh();
}

bool OrbVisibilityReader::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        if (event->type() == QEvent::Expose || event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            if (m_window->handle() && unsigned(m_window->winId()) != m_windowId)
                watchWindow(unsigned(m_window->winId()));
            QMetaObject::invokeMethod(this, &OrbVisibilityReader::refresh, Qt::QueuedConnection);
        }
    }
    return false;
}

void OrbVisibilityReader::watchWindow(unsigned window) {
    if (!m_connection || window == m_windowId) return;
    // Event masks are each client's own: this one leaves Qt's selection on the window alone.
    const std::uint32_t none = 0;
    if (m_windowId) xcb_change_window_attributes(m_connection, m_windowId, XCB_CW_EVENT_MASK, &none);
    m_windowId = window;
    m_obscured = false;
    const std::uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_windowId, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
}

void OrbVisibilityReader::readEvents() {
    bool changed = false;
    // Errors (a window gone before its selection arrived) come here too and change nothing.
    while (auto* event = xcb_poll_for_event(m_connection)) {
        const auto type = event->response_type & ~0x80;
        if (type == XCB_VISIBILITY_NOTIFY) {
            const auto* visibility = reinterpret_cast<xcb_visibility_notify_event_t*>(event);
            if (visibility->window == m_windowId) {
                m_obscured = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
                changed = true;
            }
        } else if (type == XCB_UNMAP_NOTIFY || type == XCB_MAP_NOTIFY) {
            changed = true;
        }
        std::free(event);
    }
    if (changed) QMetaObject::invokeMethod(this, &OrbVisibilityReader::refresh, Qt::QueuedConnection);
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
