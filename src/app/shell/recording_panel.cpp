#include "app/shell/recording_panel.h"

#include "app/shell/panel_placement.h"
#include "design/accessibility_settings.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstring>
#include <utility>
#include <vector>

namespace quillora {

namespace {

std::vector<PanelPlacement::Screen> currentScreens(std::optional<std::size_t>& primary) {
    std::vector<PanelPlacement::Screen> screens;
    const auto list = QGuiApplication::screens();
    for (int i = 0; i < list.size(); ++i) {
        screens.push_back({list[i]->name(), list[i]->geometry(), list[i]->availableGeometry()});
        if (list[i] == QGuiApplication::primaryScreen()) primary = std::size_t(i);
    }
    return screens;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return value;
}

// Asks the window manager, before the first map, to keep the panel on every workspace and in the
// notification layer, which stacks above full-screen windows.
void markAsOverlay(QWindow& window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = xcb_window_t(window.winId());
    const xcb_atom_t atomType = XCB_ATOM_ATOM, cardinal = XCB_ATOM_CARDINAL;
    const xcb_atom_t types[] = {atom(connection, "_NET_WM_WINDOW_TYPE_NOTIFICATION"),
                                atom(connection, "_NET_WM_WINDOW_TYPE_UTILITY")};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_WINDOW_TYPE"), atomType, 32, 2,
                        types);
    const xcb_atom_t states[] = {atom(connection, "_NET_WM_STATE_STICKY"), atom(connection, "_NET_WM_STATE_ABOVE")};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_STATE"), atomType, 32, 2,
                        states);
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_DESKTOP"), cardinal, 32, 1,
                        &allDesktops);
    xcb_flush(connection);
}

}  // namespace

RecordingPanel::RecordingPanel(Build build, const AccessibilitySettings& accessibility, QObject* parent)
    : QObject(parent), m_build(std::move(build)), m_accessibility(accessibility) {}

RecordingPanel::~RecordingPanel() {
    if (m_fade) m_fade->stop();
}

int RecordingPanel::fadeDuration() const {
    return m_accessibility.reduceMotion() ? reducedFadeMilliseconds : fadeMilliseconds;
}

void RecordingPanel::build() {
    QPointer<RecordingPanel> self(this);
    m_indicator = m_build([self](QSizeF size) {
        if (!self) return;
        if (self->m_indicator) {
            self->resizeIndicator(size);
        } else {
            self->m_builtSize = size;
        }
    });
    if (!m_indicator) return;
    m_indicator->resize(initialSize);
    m_indicator->create();
    markAsOverlay(*m_indicator);
}

void RecordingPanel::prepare() {
    if (!m_indicator) build();
}

void RecordingPanel::showIndicator() {
    std::optional<std::size_t> primary;
    const auto screens = currentScreens(primary);
    if (const auto under = PanelPlacement::screenUnder(screens, QCursor::pos(), primary)) {
        m_indicatorDisplay = screens[*under].name.isEmpty() ? std::nullopt : std::optional(screens[*under].name);
    } else {
        m_indicatorDisplay.reset();
    }
    if (!m_indicator) build();
    if (!m_indicator) return;
    resizeIndicator(m_indicator->size());
    if (m_builtSize) resizeIndicator(*std::exchange(m_builtSize, std::nullopt));

    if (m_fade) m_fade->stop();
    m_indicator->setOpacity(0);
    // Shown without activation: the window takes no focus, so the application in front keeps it.
    m_indicator->show();
    m_indicator->raise();
    auto* fade = new QPropertyAnimation(m_indicator.get(), "opacity", this);
    fade->setDuration(fadeDuration());
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void RecordingPanel::hideIndicator() {
    if (!m_indicator) return;
    if (m_fade) m_fade->stop();
    m_indicator->hide();
}

void RecordingPanel::resizeIndicator(QSizeF size) {
    if (!m_indicator) return;
    std::optional<std::size_t> primary;
    const auto screens = currentScreens(primary);
    const auto placement = PanelPlacement::place(screens, primary, m_indicatorDisplay, size, m_indicator->geometry());
    if (!placement) return;
    m_indicatorDisplay = placement->display;
    if (placement->frame) m_indicator->setGeometry(*placement->frame);
}

void RecordingPanel::screensChanged() {
    if (m_indicator && m_indicator->isVisible()) resizeIndicator(m_indicator->size());
}

}  // namespace quillora
