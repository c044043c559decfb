#include "desktop/insertion/clipboard_handoff.h"

#include "desktop/x11/x11_atoms.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace quillora {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

xcb_window_t owner(xcb_connection_t* connection, xcb_atom_t selection) {
    auto* reply = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t found = reply ? reply->owner : XCB_NONE;
    free(reply);
    return found;
}

// The manager's answer to our request, when it came: whether it saved.
std::optional<bool> answer(xcb_connection_t* connection, xcb_window_t requestor) {
    std::optional<bool> saved;
    while (auto* event = xcb_poll_for_event(connection)) {
        if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            if (notify->requestor == requestor) saved = notify->property != XCB_NONE;
        }
        free(event);
    }
    return saved;
}

}  // namespace

QCoro::Task<ClipboardHandoff::Outcome> ClipboardHandoff::handOff(std::chrono::milliseconds timeout, QString display) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) co_return Outcome::unavailable;
    // The primary selection goes with the process whatever happens. Owned, it would have Qt ask
    // the manager to save the clipboard as the application object goes, and wait 5 s for one that
    // does not answer.
    auto* board = QGuiApplication::clipboard();
    if (board->ownsSelection()) board->clear(QClipboard::Selection);
    if (!board->ownsClipboard()) co_return Outcome::notOwned;

    const QByteArray name = (display.isEmpty() ? qEnvironmentVariable("DISPLAY") : display).toLocal8Bit();
    Connection connection(xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr));
    if (xcb_connection_has_error(connection.get())) co_return Outcome::unavailable;
    xcb_connection_t* c = connection.get();
    const xcb_atom_t manager = internAtom(c, "CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = internAtom(c, "SAVE_TARGETS");
    const xcb_atom_t property = internAtom(c, "QUILLORA_SAVE_TARGETS");
    if (manager == XCB_NONE || saveTargets == XCB_NONE || property == XCB_NONE) co_return Outcome::unavailable;
    if (owner(c, manager) == XCB_NONE) co_return Outcome::noManager;

    const auto root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t requestor = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, requestor, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_convert_selection(c, requestor, manager, saveTargets, property, XCB_CURRENT_TIME);
    xcb_flush(c);

    // The manager asks Qt's owner window for the formats; those requests are answered on this
    // thread, so the wait must leave the event loop turning.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<bool> saved;
    while (!(saved = answer(c, requestor)) && std::chrono::steady_clock::now() < deadline) {
        if (xcb_connection_has_error(c)) co_return Outcome::unavailable;
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
    xcb_destroy_window(c, requestor);
    xcb_flush(c);
    if (!saved) {
        // Qt asks the manager once more as the application object goes and waits 5 s for the answer
        // this one did not give. The clipboard is left now, as exiting leaves it, and a manager
        // that keeps copies puts its own back.
        if (board->ownsClipboard()) board->clear();
        co_return Outcome::timedOut;
    }
    co_return *saved ? Outcome::saved : Outcome::refused;
}

}  // namespace quillora
