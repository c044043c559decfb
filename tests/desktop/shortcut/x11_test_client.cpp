#include "x11_test_client.h"

#include "desktop/x11/x11_key_grab.h"
#include "desktop/x11/x11_key_map.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <xcb/xtest.h>

#include <cstdlib>

namespace quillora::test {

X11TestClient::X11TestClient(const QString& display) {
    const QByteArray name = display.toLocal8Bit();
    m_connection = xcb_connect(name.constData(), nullptr);
    if (!xcb_connection_has_error(m_connection)) m_root = X11KeyGrab::rootWindow(m_connection);
}

X11TestClient::~X11TestClient() { xcb_disconnect(m_connection); }

bool X11TestClient::isConnected() const { return !xcb_connection_has_error(m_connection); }

void X11TestClient::fake(std::uint8_t type, std::uint8_t detail) {
    xcb_test_fake_input(m_connection, type, detail, XCB_CURRENT_TIME, m_root, 0, 0, 0);
    sync();
}

void X11TestClient::press(std::uint16_t virtualKey) { fake(XCB_KEY_PRESS, *X11KeyMap::xKeycode(virtualKey)); }
void X11TestClient::release(std::uint16_t virtualKey) { fake(XCB_KEY_RELEASE, *X11KeyMap::xKeycode(virtualKey)); }
void X11TestClient::tap(std::uint16_t virtualKey) {
    press(virtualKey);
    release(virtualKey);
}

void X11TestClient::pressDefaultShortcut() {
    press(keys::leftCtrl);
    press(keys::leftAlt);
    press(keys::space);
}

void X11TestClient::releaseDefaultShortcut() {
    release(keys::space);
    release(keys::leftAlt);
    release(keys::leftCtrl);
}

void X11TestClient::stopKeyRepeat() {
    const std::uint32_t off = XCB_AUTO_REPEAT_MODE_OFF;
    xcb_change_keyboard_control(m_connection, XCB_KB_AUTO_REPEAT_MODE, &off);
    sync();
}

void X11TestClient::click() {
    fake(XCB_BUTTON_PRESS, 1);
    fake(XCB_BUTTON_RELEASE, 1);
}

void X11TestClient::moveTo(int x, int y) {
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, std::int16_t(x), std::int16_t(y),
                        0);
    sync();
}

void X11TestClient::sync() {
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

bool X11TestClient::grab(std::uint16_t virtualKey, std::uint16_t xModifiers) {
    auto cookie = xcb_grab_key_checked(m_connection, 1, m_root, xModifiers, *X11KeyMap::xKeycode(virtualKey),
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    auto* error = xcb_request_check(m_connection, cookie);
    std::free(error);
    return error == nullptr;
}

bool X11TestClient::grabKeyboard() {
    auto* reply = xcb_grab_keyboard_reply(
        m_connection,
        xcb_grab_keyboard(m_connection, 1, m_root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool ok = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return ok;
}

ActionRecorder::ActionRecorder(ShortcutActionStream& stream) {
    stream.setConsumer([this](const ShortcutAction& action) { actions.push_back(action); });
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

bool ActionRecorder::waitForCount(std::size_t count, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return actions.size() >= count; }, timeout);
}

void settle(std::chrono::milliseconds time) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < time.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

std::vector<ShortcutAction::Kind> ActionRecorder::kinds() const {
    std::vector<ShortcutAction::Kind> list;
    for (const auto& a : actions) list.push_back(a.kind);
    return list;
}

}  // namespace quillora::test
