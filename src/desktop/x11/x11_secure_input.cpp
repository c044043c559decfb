#include "desktop/x11/x11_secure_input.h"

#include "desktop/x11/x11_key_grab.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace quillora::SecureInput {

bool isEnabled(const QString& display) {
    const QByteArray name = display.toLocal8Bit();
    auto* connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
    bool grabbedElsewhere = false;
    if (!xcb_connection_has_error(connection)) {
        // Trying to grab the keyboard ourselves is the only way X tells whether someone else has.
        auto* reply =
            xcb_grab_keyboard_reply(connection,
                                    xcb_grab_keyboard(connection, 0, X11KeyGrab::rootWindow(connection),
                                                      XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr);
        if (reply) {
            grabbedElsewhere =
                reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED || reply->status == XCB_GRAB_STATUS_FROZEN;
            if (reply->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        }
        std::free(reply);
    }
    // Disconnecting also releases a grab that succeeded.
    xcb_disconnect(connection);
    return grabbedElsewhere;
}

}  // namespace quillora::SecureInput
